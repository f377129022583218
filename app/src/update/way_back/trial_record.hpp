#pragma once
// A new version's first starts after an update are trial starts. The record of the trial lives in
// the data folder ("trial.json") and is shared by the program, which notes its own starts, page
// and orderly ends, and by the watcher, which started it and sees it end. Every change is a read,
// a decision on plain data and an atomic write, so a kill at any moment leaves a whole record.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvane::update {

inline constexpr const char* trial_file_name = "trial.json";
// A trial start is healthy when a main document commits within this time ...
inline constexpr std::chrono::seconds trial_commit_within{90};
// ... and the program is still running this long after.
inline constexpr std::chrono::seconds trial_settle{30};
// The two limits in force: test builds let QUORVANE_TEST_TRIAL_SECONDS ("commit:settle") shorten
// them, so that a hanging version fails its trial in seconds; release builds keep the above.
struct TrialLimits {
  std::chrono::seconds commit_within = trial_commit_within;
  std::chrono::seconds settle = trial_settle;
};
TrialLimits trial_limits();

// Unhealthy trial starts in a row that take the version back.
inline constexpr int trial_failures_to_revert = 2;

struct TrialStart {
  std::int64_t pid = 0;
  bool committed = false;
};

struct Trial {
  std::string version;   // the version on trial
  std::string previous;  // the version it replaced, to go back to
  int failures = 0;
  std::optional<TrialStart> start;  // a start under way: set at its beginning, cleared at its end
  bool good = false;
  bool revert_attempted = false;
  std::string last_failure;  // why the last trial start failed, for the log and the revert record
};

nlohmann::json to_json(const Trial& trial);
std::optional<Trial> trial_from_json(const nlohmann::json& value);

// What a start of `running_version` is, after begin_start() has noted it.
enum class StartKind {
  normal,  // no trial, or the trial of another version, or one already marked good
  trial,   // a trial start: report commit and health
  revert,  // the version failed its trial: go back instead of starting
  broken,  // the version failed its trial and its revert was tried already: start as usual
};

// The decisions, on plain data.
// A start begins: a start left open by the one before (killed, crashed, lost power) counts as failed.
StartKind begin_start(Trial& trial, std::string_view running_version, std::int64_t pid);
// The main document committed: the start is healthy once it has run trial_settle longer.
void note_committed(Trial& trial, std::int64_t pid);
// The start is healthy: the version is good and starts normally from now on.
void note_good(Trial& trial, std::int64_t pid);
// An orderly quit during the trial: not a failure, and not a success.
void note_orderly_end(Trial& trial, std::int64_t pid);
// The start failed and says why (no web view, no page in time).
void note_failed(Trial& trial, std::int64_t pid, std::string why);
// The watcher saw process `pid` end: a start it left open failed with `why`. True when it counted.
bool note_ended(Trial& trial, std::int64_t pid, std::string why);
inline bool revert_due(const Trial& trial) {
  return !trial.good && !trial.revert_attempted && trial.failures >= trial_failures_to_revert;
}

// The record in `data_folder`.
class TrialFile {
 public:
  explicit TrialFile(std::filesystem::path data_folder) : path_(std::move(data_folder) / trial_file_name) {}
  // Nothing when there is no trial, or the record cannot be read whole (it is then ignored).
  std::optional<Trial> load() const;
  std::expected<void, std::string> save(const Trial& trial) const;
  void remove() const;
  // Reads, applies `change`, writes back when there is a trial; the trial as changed.
  template <typename Change>
  std::optional<Trial> update(Change&& change) const {
    auto trial = load();
    if (!trial) return std::nullopt;
    change(*trial);
    (void)save(*trial);
    return trial;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvane::update
