#pragma once
// What leaves the till in a diagnostics bundle: texts with the installation's secrets, the query
// strings and fragments of addresses, and the values of anything named like a password taken out.
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::insight::diagnostics {

inline constexpr std::string_view removed = "[removed]";

class Redaction {
 public:
  // `secrets`: values never to leave (the install id, ...), matched without regard to case.
  explicit Redaction(std::vector<std::string> secrets);
  std::string apply(std::string_view text) const;

 private:
  std::vector<std::string> secrets_;  // in lower case
};

}  // namespace quorvane::insight::diagnostics
