/*
 * Keeps the crash report folder: names, lists, writes and prunes reports, and finds a crash not
 * yet seen. The file name carries the order, so parse_report_name decides what counts as a report
 * and listed_reports sorts by the parsed name. Pruning works from the oldest end of that list,
 * while take_unseen_crash walks from the newest back to the stem stored in the marker file. Files
 * with other names are never listed or pruned.
 */
#include "insight/crash/report_folder.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "common/files.hpp"
#include "insight/crash/report_text.hpp"

namespace quorvane::insight::crash {
namespace {

namespace fs = std::filesystem;

// The stem of the newest report a start has looked at.
constexpr const char* seen_file = "seen";
// Kinds that count as a crash of the program itself. A new kind written by a handler must be added
// here, or take_unseen_crash passes over it.
constexpr std::string_view program_kinds[] = {"signal",    "exception",         "abort",    "terminate",
                                              "invalid-parameter", "pure-call"};

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

struct Listed {
  ReportName name;
  fs::path path;
};

// Sorted by stamp, then by number. The stamp has fixed-width digits, so text order is time order;
// the number is compared as a number, which puts 2 before 10. A folder that cannot be opened gives
// an empty list.
std::vector<Listed> listed_reports(const fs::path& folder) {
  std::vector<Listed> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".json") continue;
    if (auto name = parse_report_name(it->path().filename().string())) found.push_back({std::move(*name), it->path()});
  }
  std::ranges::sort(found, {}, &Listed::name);
  return found;
}

// A report often has no dump beside it. On error file_size returns the largest possible value,
// which would wreck the sum, so it counts as 0.
std::uintmax_t size_or_zero(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

fs::path dump_of(fs::path report) { return report.replace_extension(".dmp"); }

std::string stem_text(const ReportName& name) { return name.stamp + "-" + std::to_string(name.number); }

}  // namespace

fs::path report_folder(const fs::path& data_folder) { return data_folder / "crashes"; }

std::optional<ReportName> parse_report_name(std::string_view file_name) {
  if (!file_name.ends_with(".json")) return std::nullopt;
  file_name.remove_suffix(5);
  // YYYYMMDDTHHMMSSZ-n
  if (file_name.size() < 18 || file_name[8] != 'T' || file_name[15] != 'Z' || file_name[16] != '-') return std::nullopt;
  if (!is_digits(file_name.substr(0, 8)) || !is_digits(file_name.substr(9, 6))) return std::nullopt;
  const auto number_text = file_name.substr(17);
  // Six digits reach at most 999999, which fits in `unsigned`, so from_chars below cannot fail.
  // "20270103T050541Z-12.json" gives the stamp "20270103T050541Z" and 12.
  if (!is_digits(number_text) || number_text.size() > 6) return std::nullopt;
  unsigned number = 0;
  std::from_chars(number_text.data(), number_text.data() + number_text.size(), number);
  return ReportName{std::string(file_name.substr(0, 16)), number};
}

std::vector<fs::path> list_reports(const fs::path& folder) {
  std::vector<fs::path> paths;
  for (auto& report : listed_reports(folder)) paths.push_back(std::move(report.path));
  return paths;
}

void prune_reports(const fs::path& folder, std::size_t count, std::uintmax_t bytes) {
  const auto reports = listed_reports(folder);
  std::uintmax_t total = 0;
  for (const auto& report : reports) total += size_or_zero(report.path) + size_or_zero(dump_of(report.path));
  std::size_t left = reports.size();
  for (const auto& report : reports) {
    // Both limits must hold before it stops. Three reports of 30 MiB against 50 MiB go from 90 to
    // 60 to 30, leaving one although the count was fine; a single report above the byte limit is
    // removed too.
    if (left <= count && total <= bytes) break;
    total -= size_or_zero(report.path) + size_or_zero(dump_of(report.path));
    std::error_code error;
    fs::remove(report.path, error);
    fs::remove(dump_of(report.path), error);
    --left;
  }
}

std::expected<fs::path, std::string> write_report(const fs::path& folder, const nlohmann::json& report,
                                                  std::int64_t at) {
  std::error_code error;
  fs::create_directories(folder, error);
  char stamp[16];
  // The stamp fills all 16 characters and has no terminator, so it is read through view().
  FixedText text(stamp, sizeof stamp);
  add_file_stamp(text, at);
  for (unsigned n = 0; n < 1000; ++n) {
    const auto path = folder / (std::string(text.view()) + "-" + std::to_string(n) + ".json");
    if (fs::exists(path, error)) continue;
    if (auto written = write_file_atomically(path, report.dump() + "\n"); !written) return std::unexpected(written.error());
    prune_reports(folder);
    return path;
  }
  return std::unexpected("no free report name in " + folder.string());
}

std::optional<UnseenCrash> take_unseen_crash(const fs::path& folder) {
  const auto reports = listed_reports(folder);
  if (reports.empty()) return std::nullopt;
  std::optional<ReportName> seen;
  // The marker holds a bare stem, so ".json" is added to reuse the parser. A missing or malformed
  // marker leaves `seen` empty, and every report then counts as new.
  if (const auto text = read_small_file(folder / seen_file, 64)) seen = parse_report_name(*text + ".json");
  (void)write_file_atomically(folder / seen_file, stem_text(reports.back().name));
  for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
    // The list is sorted, so the first report at or below the marker ends the search.
    if (seen && it->name <= *seen) break;
    const auto text = read_small_file(it->path);
    if (!text) continue;
    // Parsing without exceptions gives a discarded value for broken text, which is_object()
    // rejects; the search then goes on to an older report.
    const auto report = nlohmann::json::parse(*text, nullptr, false);
    if (!report.is_object() || !report.contains("kind") || !report["kind"].is_string()) continue;
    const auto kind = report["kind"].get<std::string>();
    if (std::ranges::find(program_kinds, kind) == std::end(program_kinds)) continue;
    return UnseenCrash{report.value("at", std::string()), kind};
  }
  return std::nullopt;
}

}  // namespace quorvane::insight::crash
