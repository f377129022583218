#include "update/way_back/trial_record.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/files.hpp"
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
