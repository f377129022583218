#include "insight/crash/engine_dumps.hpp"

#include <algorithm>
#include <set>
#include <sstream>
#include <system_error>

#include "common/files.hpp"
#include "insight/crash/report_folder.hpp"
#include "insight/crash/report_text.hpp"

namespace quorvane::insight::crash {
namespace {

// The dumps already recorded, one file name a line.
constexpr const char* recorded_list = "engine-dumps";
constexpr std::size_t longest_list = 256 * 1024;

std::string at_text(std::int64_t seconds) {
  char buffer[32];
  FixedText text(buffer, sizeof buffer);
  add_rfc3339(text, seconds);
  return std::string(text.view());
}

}  // namespace

std::filesystem::path engine_dump_folder(const std::filesystem::path& user_data_folder) {
  return user_data_folder / "EBWebView" / "Crashpad" / "reports";
}

std::size_t record_engine_dumps(const std::filesystem::path& dump_folder, const std::filesystem::path& report_folder,
                                std::string_view version, std::string_view os, std::int64_t now) {
  std::error_code error;
  if (!std::filesystem::is_directory(dump_folder, error)) return 0;
  std::set<std::string> recorded;
  if (const auto list = read_small_file(report_folder / recorded_list, longest_list)) {
    std::istringstream lines(*list);
    for (std::string line; std::getline(lines, line);) recorded.insert(line);
  }
  std::vector<std::filesystem::directory_entry> fresh;
  for (std::filesystem::directory_iterator it(dump_folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".dmp" && !recorded.contains(it->path().filename().string())) fresh.push_back(*it);
  }
  std::ranges::sort(fresh, {}, [](const auto& entry) { return entry.path().filename().string(); });
  std::size_t written = 0;
  for (const auto& dump : fresh) {
    const auto name = dump.path().filename().string();
    const nlohmann::json report{{"at", at_text(now)},       {"kind", "web-process"}, {"version", version},
                                {"os", os},                 {"reason", "engine-dump"},
                                {"engine_dump", name},      {"bytes", dump.file_size(error)}};
    if (!write_report(report_folder, report, now)) break;
    recorded.insert(name);
    ++written;
  }
  if (written > 0) {
    std::string list;
    for (const auto& name : recorded) list += name + "\n";
    (void)write_file_atomically(report_folder / recorded_list, list);
  }
  return written;
}

}  // namespace quorvane::insight::crash
