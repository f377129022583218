#include "update_service/trial_run.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/end_process.hpp"
#include "common/fatal.hpp"
#include "common/log.hpp"
#include "common/unattended.hpp"
#include "config/build_settings.hpp"
#include "shell/navigation_guard.hpp"
#include "common/process.hpp"
#include "update/way_back/reverted.hpp"
#include "update/way_back/trial_record.hpp"
#include "update/way_back/watch.hpp"

namespace quorvane {
namespace {

constexpr std::string_view trial_area = "update";

void hand_over_to_watcher(const std::filesystem::path& data_folder, const update::Trial& trial) {
  const auto watcher = update::watcher_copy(data_folder);
  const auto plan = update::watch_plan_path(data_folder);
  std::error_code error;
  if (std::filesystem::exists(watcher, error) && std::filesystem::exists(plan, error)) {
    if (auto started = update::start_watcher(data_folder, "--revert")) {
      log::warning(trial_area, "version " + trial.version + " failed " + std::to_string(trial.failures) +
                             " trial starts in a row (the last: " + trial.last_failure + "); the watcher takes it back");
      end_process(0);
    } else {
      log::error(trial_area, "the watcher cannot be started: " + started.error());
    }
  }
  // No way back: the version runs as it is, and is not tried again.
  update::TrialFile(data_folder).update([](update::Trial& t) { t.revert_attempted = true; });
  log::error(trial_area, "version " + trial.version + " failed its trial starts but cannot be taken back: no watcher or plan "
                   "is kept; it starts as usual");
}

}  // namespace

TrialRun::TrialRun(std::filesystem::path data_folder, std::string version)
    : data_folder_(std::move(data_folder)), version_(std::move(version)) {}

std::shared_ptr<TrialRun> TrialRun::begin(const std::filesystem::path& data_folder, const std::string& version) {
  const update::TrialFile file(data_folder);
  auto trial = file.load();
  if (!trial) return nullptr;
  const auto kind = update::begin_start(*trial, version, current_process_id());
  if (kind == update::StartKind::normal) return nullptr;
  if (auto saved = file.save(*trial); !saved) log::warning(trial_area, "the trial start is not noted: " + saved.error());
  switch (kind) {
    case update::StartKind::revert:
      hand_over_to_watcher(data_folder, *trial);
      return nullptr;
    case update::StartKind::broken:
      log::warning(trial_area, "version " + version + " failed its trial starts and was not taken back; it starts as usual");
      return nullptr;
    default:
      break;
  }
  log::info(trial_area, "trial start " + std::to_string(trial->failures + 1) + " of version " + version);
  // Should it fail, the watcher takes the version back: no dialog waits for a click meanwhile.
  set_unattended_start();
  auto run = std::make_shared<TrialRun>(data_folder, version);
  std::thread([run] { run->watch(); }).detach();
  return run;
}

void TrialRun::watch() {
  const auto pid = current_process_id();
  const update::TrialFile file(data_folder_);
  const auto limits = update::trial_limits();
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, limits.commit_within, [this] { return shown_ || ended_; })) {
    const std::string why = "it showed no page within " + std::to_string(limits.commit_within.count()) + " s";
    file.update([&](update::Trial& t) { update::note_failed(t, pid, why); });
    log::error(trial_area, "trial start of version " + version_ + " failed: " + why + "; the program ends");
    end_process(1);
  }
  if (ended_) return;
  file.update([&](update::Trial& t) { update::note_committed(t, pid); });
  if (changed_.wait_for(lock, limits.settle, [this] { return ended_; })) return;
  const auto trial = file.update([&](update::Trial& t) { update::note_good(t, pid); });
  if (trial && trial->good) {
    // The revert before this version is history now: the status stops reporting it.
    const update::RevertFile reverts(data_folder_);
    if (auto record = reverts.load(); record.last) {
      record.last.reset();
      (void)reverts.save(record);
    }
    log::info(trial_area, "version " + version_ + " is good: its trial start showed its page and kept running");
  }
}

void TrialRun::page_shown(bool counts) {
  if (!counts) return;
  {
    std::lock_guard lock(mutex_);
    shown_ = true;
  }
  changed_.notify_all();
}

void TrialRun::orderly_end() {
  {
    // Under the lock the watching thread holds while it writes, so neither write undoes the other.
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    const auto pid = current_process_id();
    update::TrialFile(data_folder_).update([&](update::Trial& t) { update::note_orderly_end(t, pid); });
  }
  changed_.notify_all();
}

bool page_counts_for_health(std::string_view address, std::string_view local_origin) {
  if (address.empty() || address.starts_with("about:")) return false;
  return address != std::string(local_origin) + std::string(shell::stopped_page);
}

void apply_test_fault(std::string_view version, std::string_view stage) {
  if constexpr (!config::build_settings::test_faults) return;
  const char* value = std::getenv("QUORVANE_TEST_FAULT");
  if (value == nullptr) return;
  const std::string_view text(value);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(0, colon) != version) return;
  const auto fault = text.substr(colon + 1);
  if (stage == "start") {
    if (fault == "exit") {
      log::error("start", "test fault: version " + std::string(version) + " exits at start");
      end_process(1);
    }
    if (fault == "abort") {
      log::error("start", "test fault: version " + std::string(version) + " aborts at start");
      log::flush();
      std::abort();
    }
    if (fault == "hang") {
      log::error("start", "test fault: version " + std::string(version) + " hangs before its window");
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
  }
  if (stage == "webview" && fault == "no-webview")
    fatal("Failed to create the web view of window main: test fault of version " + std::string(version));
}

}  // namespace quorvane
