#pragma once
// The folder of crash reports in the data folder: "<YYYYMMDDTHHMMSSZ>-<n>.json", on Windows with a
// minidump of the same stem beside it. Few and small are kept, the oldest going first.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::insight::crash {

inline constexpr std::size_t kept_reports = 20;
inline constexpr std::uintmax_t kept_bytes = 50ull * 1024 * 1024;

std::filesystem::path report_folder(const std::filesystem::path& data_folder);

// A report's name read back: its time stamp and its number within that second.
struct ReportName {
  std::string stamp;
  unsigned number = 0;
  auto operator<=>(const ReportName&) const = default;
};
std::optional<ReportName> parse_report_name(std::string_view file_name);

// The reports (their JSON files), oldest first.
std::vector<std::filesystem::path> list_reports(const std::filesystem::path& folder);

// Removes the oldest reports, each with its minidump, until at most `count` are left and they hold
// at most `bytes` together.
void prune_reports(const std::filesystem::path& folder, std::size_t count = kept_reports,
                   std::uintmax_t bytes = kept_bytes);

// Writes `report` under the first free name of second `at`, then prunes; the report's path.
std::expected<std::filesystem::path, std::string> write_report(const std::filesystem::path& folder,
                                                               const nlohmann::json& report, std::int64_t at);

// A crash of the program seen for the first time by this start.
struct UnseenCrash {
  std::string at;
  std::string kind;
};
// The newest report of the program's own crash (not its web engine's) written since the previous
// start looked, if any; remembers that this start has looked.
std::optional<UnseenCrash> take_unseen_crash(const std::filesystem::path& folder);

}  // namespace quorvane::insight::crash
