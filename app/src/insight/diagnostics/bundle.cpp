/*
 * Collects logs, settings, package sizes, update records and crash reports into one ZIP archive
 * for diagnosis. write_bundle reads the logs first, because the engine name and the navigation
 * history are extracted from them. Every entry's text goes through one `add` step that redacts it,
 * stores it and notes its name. The archive reaches the disk only at the end, after all entries
 * have succeeded, and the caller gets the list of entry names.
 */
#include "insight/diagnostics/bundle.hpp"

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "common/files.hpp"
#include "common/log.hpp"
#include "insight/crash/report_folder.hpp"
#include "insight/diagnostics/redaction.hpp"
#include "insight/diagnostics/zip_writer.hpp"

namespace quorvane::insight::diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t navigation_lines = 200;
constexpr std::uintmax_t largest_log = 8u * 1024 * 1024;
// The data folder's records of the update's way back, by their file names there.
constexpr const char* way_back_records[] = {"trial.json", "reverted.json"};
constexpr const char* install_id_name = "install-id";
constexpr const char* packages_folder = "packages";

// Gives nothing for a missing file and for one above `limit`; an oversized log is left out whole
// rather than cut.
std::optional<std::string> whole_file(const fs::path& path, std::uintmax_t limit) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The logs, oldest first, as their file names.
std::vector<std::string> log_names() {
  std::vector<std::string> names;
  for (int i = log::kept_files - 1; i > 0; --i) names.push_back("quorvane.log." + std::to_string(i));
  names.push_back("quorvane.log");
  return names;
}

// Each match overwrites the one before, so the most recently logged engine wins; without a match
// the result is empty.
std::string engine_from_logs(const std::vector<std::string>& logs) {
  std::string engine;
  for (const auto& text : logs) {
    for (std::size_t at = text.find(" web engine "); at != std::string::npos; at = text.find(" web engine ", at + 1)) {
      const auto end = text.find('\n', at);
      // 12 is the length of the searched text. In "x web engine 7.1" plus a line break, the match
      // is at 1 and the break at 16, so 16 - 1 - 12 = 3 characters remain. A last line without a
      // break is taken to its end.
      engine = text.substr(at + 12, end == std::string::npos ? std::string::npos : end - at - 12);
    }
  }
  return engine;
}

std::string navigation_from_logs(const std::vector<std::string>& logs) {
  std::deque<std::string> kept;
  for (const auto& text : logs) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" navigation: ") == std::string::npos) continue;
      kept.push_back(line);
      // Drops the oldest line once the limit is passed, counted over all logs together: of 250
      // matches the first 50 go.
      if (kept.size() > navigation_lines) kept.pop_front();
    }
  }
  std::string out;
  for (const auto& line : kept) out += line + "\n";
  return out;
}

// Lists names and sizes, not contents. A missing folder sets `error` and gives an empty array.
nlohmann::json kept_packages(const fs::path& folder) {
  auto list = nlohmann::json::array();
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    list.push_back({{"name", fs::relative(it->path(), folder, error).generic_string()},
                    {"bytes", it->file_size(error)}});
  }
  // Directory order is unspecified; sorting makes the list the same for the same files.
  std::sort(list.begin(), list.end(), [](const nlohmann::json& a, const nlohmann::json& b) { return a["name"] < b["name"]; });
  return list;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> write_bundle(const fs::path& file, const BundleFacts& facts,
                                                                  std::int64_t now) {
  std::vector<std::string> secrets;
  // The id is trimmed because a trailing line break would keep it from matching the id in the
  // middle of a line.
  if (const auto id = read_small_file(facts.data_folder / install_id_name, 1024)) secrets.push_back(trimmed(*id));
  const Redaction redaction(std::move(secrets));

  ZipWriter zip;
  std::vector<std::string> names;
  std::string failure;
  // The first failure is kept and turns later calls into no-ops, so the calls below need no checks
  // of their own; `failure` is tested once before the archive is finished. A name is recorded only
  // after its entry was added.
  auto add = [&](const std::string& name, std::string_view text) {
    if (!failure.empty()) return;
    if (auto added = zip.add(name, redaction.apply(text), now); !added) failure = added.error();
    else names.push_back(name);
  };

  std::vector<std::string> logs;
  for (const auto& name : log_names()) {
    auto text = whole_file(facts.data_folder / name, largest_log);
    if (!text) continue;
    add("log/" + name, *text);
    // The text is kept unredacted for the extractors; what they take from it is redacted when it
    // passes through `add` itself.
    logs.push_back(std::move(*text));
  }
  const nlohmann::json about{{"version", facts.version},
                             {"engine", engine_from_logs(logs)},
                             {"os", facts.os},
                             {"written_at", now}};
  add("about.json", about.dump(2));
  add("policies.json", facts.policies.dump(2));
  add("printers.json", facts.printers.dump(2));
  add("journal.json", facts.journal.dump(2));
  add("navigation.txt", navigation_from_logs(logs));
  add("packages.json", kept_packages(facts.data_folder / packages_folder).dump(2));
  for (const char* record : way_back_records) {
    // These records are optional, so one that cannot be read is skipped without failing the
    // bundle.
    if (auto text = read_small_file(facts.data_folder / record)) add(std::string("records/") + record, *text);
  }
  // list_reports returns only the JSON files, so minidumps stay out of the bundle.
  for (const auto& report : crash::list_reports(crash::report_folder(facts.data_folder))) {
    if (auto text = read_small_file(report)) add("crashes/" + report.filename().string(), *text);
  }
  if (!failure.empty()) return std::unexpected(failure);
  auto archive = zip.finish();
  if (!archive) return std::unexpected(archive.error());
  if (auto written = write_file_atomically(file, *archive); !written) return std::unexpected(written.error());
  return names;
}

}  // namespace quorvane::insight::diagnostics
