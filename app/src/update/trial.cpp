#include "update/trial.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "config/build_settings.hpp"

namespace quorvane::update {

TrialLimits trial_limits() {
  TrialLimits limits;
  if constexpr (config::build_settings::test_faults) {
    if (const char* value = std::getenv("QUORVANE_TEST_TRIAL_SECONDS")) {
      const std::string_view text(value);
      const auto colon = text.find(':');
      long long commit = 0, settle = 0;
      if (colon != std::string_view::npos &&
          std::from_chars(text.data(), text.data() + colon, commit).ptr == text.data() + colon &&
          std::from_chars(text.data() + colon + 1, text.data() + text.size(), settle).ptr == text.data() + text.size() &&
          commit > 0 && settle > 0) {
        limits.commit_within = std::chrono::seconds(commit);
        limits.settle = std::chrono::seconds(settle);
      }
    }
  }
  return limits;
}

nlohmann::json to_json(const Trial& trial) {
  nlohmann::json start = nullptr;
  if (trial.start) start = {{"pid", trial.start->pid}, {"committed", trial.start->committed}};
  return {{"version", trial.version},   {"previous", trial.previous},
          {"failures", trial.failures}, {"start", start},
          {"good", trial.good},         {"revert_attempted", trial.revert_attempted},
          {"last_failure", trial.last_failure}};
}

std::optional<Trial> trial_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  Trial trial;
  try {
    trial.version = value.at("version").get<std::string>();
    trial.previous = value.at("previous").get<std::string>();
    trial.failures = value.at("failures").get<int>();
    trial.good = value.at("good").get<bool>();
    trial.revert_attempted = value.at("revert_attempted").get<bool>();
    trial.last_failure = value.value("last_failure", std::string());
    if (const auto& start = value.at("start"); !start.is_null())
      trial.start = TrialStart{start.at("pid").get<std::int64_t>(), start.at("committed").get<bool>()};
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (trial.version.empty() || trial.failures < 0) return std::nullopt;
  return trial;
}

StartKind begin_start(Trial& trial, std::string_view running_version, std::int64_t pid) {
  if (trial.version != running_version || trial.good) return StartKind::normal;
  // The watcher notes the start of a program it launched before that program gets here.
  if (trial.start && trial.start->pid != pid) {
    ++trial.failures;
    trial.last_failure = "the start before ended without a word (killed, crashed or switched off)";
    trial.start.reset();
  }
  if (trial.failures >= trial_failures_to_revert) return trial.revert_attempted ? StartKind::broken : StartKind::revert;
  if (!trial.start) trial.start = TrialStart{pid, false};
  return StartKind::trial;
}

void note_committed(Trial& trial, std::int64_t pid) {
  if (trial.start && trial.start->pid == pid) trial.start->committed = true;
}

void note_good(Trial& trial, std::int64_t pid) {
  if (!trial.start || trial.start->pid != pid) return;
  trial.start.reset();
  trial.good = true;
  trial.failures = 0;
}

void note_orderly_end(Trial& trial, std::int64_t pid) {
  if (trial.start && trial.start->pid == pid) trial.start.reset();
}

void note_failed(Trial& trial, std::int64_t pid, std::string why) {
  if (!trial.start || trial.start->pid != pid) return;
  trial.start.reset();
  ++trial.failures;
  trial.last_failure = std::move(why);
}

bool note_ended(Trial& trial, std::int64_t pid, std::string why) {
  if (!trial.start || trial.start->pid != pid) return false;
  trial.start.reset();
  ++trial.failures;
  trial.last_failure = std::move(why);
  return true;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > limit) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return text;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  const auto aside = std::filesystem::path(path).concat(".new");
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    if (!out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush())
      return std::unexpected("the file " + path.string() + " cannot be written");
  }
  std::filesystem::rename(aside, path, error);
  if (error) {
    std::filesystem::remove(aside, error);
    return std::unexpected("the file " + path.string() + " cannot be replaced");
  }
  return {};
}

std::expected<void, std::string> copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Not copy_file's overwrite_existing: MinGW's standard library refuses it for an existing file.
  std::error_code error;
  if (!std::filesystem::is_regular_file(from, error)) return std::unexpected(from.string() + " is not there to copy");
  const auto aside = std::filesystem::path(to).concat(".old");
  std::filesystem::remove(aside, error);
  if (std::filesystem::exists(to, error) && !std::filesystem::remove(to, error)) {
    std::filesystem::rename(to, aside, error);
    if (error) return std::unexpected(to.string() + " cannot be replaced: " + error.message());
  }
  if (!std::filesystem::copy_file(from, to, error))
    return std::unexpected(from.string() + " cannot be copied to " + to.string() + ": " + error.message());
  return {};
}

std::optional<Trial> TrialFile::load() const {
  const auto text = read_small_file(path_);
  if (!text) return std::nullopt;
  return trial_from_json(nlohmann::json::parse(*text, nullptr, false));
}

std::expected<void, std::string> TrialFile::save(const Trial& trial) const {
  return write_file_atomically(path_, to_json(trial).dump());
}

void TrialFile::remove() const {
  std::error_code error;
  std::filesystem::remove(path_, error);
}

}  // namespace quorvane::update
