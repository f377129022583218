/*
 * Runs the life of health reporting: start-up news is gathered on the caller's thread, then a
 * worker thread scans for crashes, queues metrics and sends. Everything to be sent first goes
 * through the disk queue, and the worker takes it from there one report at a time. One mutex
 * covers the queue, the saved state and the wake-up flags; it is released during a send, so notes
 * from other threads are not held up by the network. The failure count and the random generator
 * belong to the worker alone.
 */
#include "insight/health/reporter.hpp"

#include <algorithm>

#include "common/log.hpp"
#include "insight/health/catalogue.hpp"
#include "insight/health/crash_reports.hpp"
#include "update/way_back/reverted.hpp"

namespace quorvane::health {
namespace {

constexpr std::string_view area = "health";

std::int64_t system_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Puts the event's name in front of the other attributes and uses one time for both happening and
// being observed.
LogRecord event_record(std::int64_t now, int severity_number, std::string event, std::string body,
                       std::vector<Attribute> attributes) {
  attributes.insert(attributes.begin(), Attribute{"event.name", std::move(event)});
  return {now, now, severity_number, std::move(body), std::move(attributes)};
}

}  // namespace

// The paths are built from `setup_`, not from the moved-from parameter, which works because
// `setup_` is declared before them.
HealthReporter::HealthReporter(ReporterSetup setup)
    : setup_(std::move(setup)),
      queue_(setup_.data_folder / "health" / "queue"),
      state_file_(setup_.data_folder / "health" / "state.json"),
      random_(std::random_device{}()) {
  if (!setup_.metrics) setup_.metrics = &metrics();
  // Must be set before the start time is taken, since now_ns() calls it.
  if (!setup_.clock) setup_.clock = system_now_ns;
  started_ns_ = now_ns();
}

HealthReporter::~HealthReporter() { stop(); }

void HealthReporter::start() {
  // Runs before the thread exists, so the first round already finds the news in the queue.
  const bool news = start_up_news();
  {
    std::lock_guard lock(mutex_);
    urgent_ = news;
  }
  thread_ = std::thread([this] { run(); });
}

// Can be called again, as the destructor does: a thread already joined is not joinable. The flag
// is set under the lock so the worker cannot miss it between its check and its sleep.
void HealthReporter::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HealthReporter::note(const Note& note) {
  std::vector<Attribute> attributes;
  for (const auto& [key, value] : note.attributes) attributes.push_back({key, value});
  // Queued before the flag is raised, so the woken worker finds the record. A note that is not
  // urgent waits for the next send.
  queue_logs({event_record(now_ns(), note.severity, note.event, note.body, std::move(attributes))});
  if (!note.urgent) return;
  {
    std::lock_guard lock(mutex_);
    urgent_ = true;
  }
  wake_.notify_all();
}

void HealthReporter::queue(Signal signal, const std::string& body) {
  std::lock_guard lock(mutex_);
  const auto dropped = queue_.push(signal, body);
  if (!dropped) return log::warning(area, "a report cannot be queued: " + dropped.error());
  if (*dropped == 0) return;
  // The loss shows up as a counter in a later metrics report.
  setup_.metrics->count(metric::reports_dropped, {}, {}, static_cast<std::int64_t>(*dropped));
  log::warning(area, std::to_string(*dropped) + " queued report(s) dropped: the queue holds at most " +
                         std::to_string(queue_limit_bytes / 1024) + " KiB");
}

void HealthReporter::queue_logs(std::vector<LogRecord> records) {
  if (records.empty()) return;
  queue(Signal::logs, encode_logs(setup_.resource, records).dump());
}

void HealthReporter::queue_metrics() {
  // The snapshot is taken before queue() locks the mutex, so level sources run without it.
  queue(Signal::metrics, encode_metrics(setup_.resource, setup_.metrics->snapshot(), {started_ns_, now_ns()}).dump());
}

bool HealthReporter::scan_crashes() {
  CrashScan scan;
  {
    std::lock_guard lock(mutex_);
    scan = scan_crash_reports(setup_.data_folder / "crashes", state_.sent_crashes, now_ns());
    if (scan.records.empty()) return false;
    // Only names still in the folder are remembered: the folder keeps its own few.
    std::set<std::string, std::less<>> sent(scan.taken.begin(), scan.taken.end());
    for (const auto& name : scan.present)
      if (state_.sent_crashes.contains(name)) sent.insert(name);
    // With a and b remembered, b and c in the folder and c newly taken, the new set is b and c; a
    // is forgotten because its file is gone.
    state_.sent_crashes = std::move(sent);
    if (auto saved = save_health_state(state_file_, state_); !saved) log::warning(area, saved.error());
  }
  log::info(area, std::to_string(scan.records.size()) + " crash report(s) queued");
  // Outside the block above, because queue() takes the same mutex, which is not recursive.
  queue_logs(std::move(scan.records));
  return true;
}

bool HealthReporter::start_up_news() {
  const auto now = now_ns();
  std::vector<LogRecord> records;
  bool news = false;
  {
    std::lock_guard lock(mutex_);
    state_ = load_health_state(state_file_);
    // An empty last version means no earlier run is known, so there is nothing to call an update.
    if (!state_.last_version.empty() && state_.last_version != setup_.version) {
      records.push_back(event_record(now, severity::info, "quorvane.update.installed",
                                     "updated from version " + state_.last_version + " to " + setup_.version,
                                     {{"update.from", state_.last_version}, {"update.to", setup_.version}}));
      news = true;
    }
    state_.last_version = setup_.version;
    if (const auto revert = update::RevertFile(setup_.data_folder).load().last) {
      // The revert file can still hold the same revert at later starts; comparing all three parts
      // tells each one once.
      const std::string key = revert->from + " " + revert->to + " " + revert->reason;
      if (key != state_.last_revert) {
        records.push_back(event_record(now, severity::warning, "quorvane.update.revert",
                                       "version " + revert->from + " was taken back to " + revert->to + ": " +
                                           revert->reason,
                                       {{"update.from", revert->from}, {"update.to", revert->to},
                                        {"update.reason", revert->reason}}));
        state_.last_revert = key;
        news = true;
      }
    }
    // These are queued at every start but do not count as news, so alone they do not bring the
    // first send forward.
    for (const auto& line : setup_.policy_notes)
      records.push_back(event_record(now, severity::warning, "quorvane.policy.ignored", line, {}));
    if (auto saved = save_health_state(state_file_, state_); !saved) log::warning(area, saved.error());
  }
  queue_logs(std::move(records));
  // The scan stands first because || would skip it if `news` were already true.
  return scan_crashes() || news;
}

bool HealthReporter::drain() {
  while (true) {
    std::optional<QueuedReport> next;
    {
      std::lock_guard lock(mutex_);
      // Checked between reports, so stopping waits for one send at most and the rest stay on disk.
      if (stopping_) return true;
      next = queue_.oldest();
    }
    if (!next) return true;
    const auto outcome = setup_.send(setup_.destination.of(next->signal), next->body);
    if (outcome.result == SendResult::retry) {
      // Only the first failure in a row is logged, not every retry.
      if (failures_ == 0) {
        log::warning(area, "the collector at " + setup_.destination.host() + " cannot take reports (" + outcome.detail +
                               "); they wait on disk");
      }
      return false;
    }
    // A refused report falls through to the removal below, or it would hold up all those behind
    // it.
    if (outcome.result == SendResult::refused) {
      setup_.metrics->count(metric::reports_dropped);
      log::warning(area, "the collector refused a report (" + outcome.detail + "); it is dropped");
    } else if (failures_ > 0) {
      log::info(area, "the collector at " + setup_.destination.host() + " takes reports again");
      failures_ = 0;
    }
    std::lock_guard lock(mutex_);
    queue_.remove(*next);
  }
}

void HealthReporter::run() {
  const auto& timing = setup_.timing;
  auto unit = [this] { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); };
  auto now = Clock::now();
  std::unique_lock lock(mutex_);
  auto next_report = urgent_ ? now : now + timing.first;
  urgent_ = false;
  auto next_send = next_report;
  auto next_scan = now + timing.scan;
  while (true) {
    // The condition is tested before sleeping, so an urgent note that arrived while the lock was
    // released is not lost.
    wake_.wait_until(lock, std::min({next_report, next_send, next_scan}), [this] { return stopping_ || urgent_; });
    if (stopping_) return;
    now = Clock::now();
    bool at_once = std::exchange(urgent_, false);
    lock.unlock();
    if (now >= next_scan) {
      // The scan is on the left so that it runs even when `at_once` is already true.
      at_once = scan_crashes() || at_once;
      next_scan = now + timing.scan;
    }
    // News goes out with a report of the moment's metrics; a collector that fails keeps its wait.
    if (at_once) {
      next_report = now;
      if (failures_ == 0) next_send = now;
    }
    if (now >= next_report) {
      queue_metrics();
      next_report = now + jittered(timing.interval, unit());
      // While the collector fails, reports are still queued on schedule but the send time stays
      // put: with a retry due in 60 seconds, a report due in 20 waits for it.
      if (failures_ == 0) next_send = now;
    }
    if (now >= next_send) {
      if (drain()) {
        failures_ = 0;
        // With the queue drained, the next send goes along with the next metrics report.
        next_send = next_report;
      } else {
        ++failures_;
        // The failure count is raised first, so the first wait is worked out for 1. The random
        // share varies the wait, which keeps many tills from returning at the same moment.
        next_send = now + jittered(retry_wait(timing, failures_), unit());
      }
    }
    lock.lock();
  }
}

}  // namespace quorvane::health
