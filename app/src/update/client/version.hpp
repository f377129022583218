#pragma once
// Semantic versions as update manifests write them, and the rule that says which one is newer.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // identifiers after "-", empty when there is none
  std::vector<std::string> build;        // identifiers after "+", empty when there is none

  // The canonical text: major.minor.patch[-pre][+build].
  std::string text() const;
};

// Reads a Semantic Versioning 2.0.0 text strictly (no leading "v", no leading zeros in numbers).
std::expected<Version, std::string> parse_version(std::string_view text);

// Semantic Versioning precedence, then build metadata identifier by identifier in the same manner,
// a version without build metadata ranking lowest: a total order in which only a real change is newer.
std::strong_ordering compare_versions(const Version& a, const Version& b);

inline bool is_newer(const Version& offered, const Version& current) {
  return compare_versions(offered, current) == std::strong_ordering::greater;
}

}  // namespace quorvane::update
