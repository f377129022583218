#pragma once
// The health reporter: on a thread of its own, it queues a metrics report on its schedule, queues
// the log records of new crash reports, reverts, updates, hand-offs and policy values left out,
// and sends the queue oldest first to the collector, backing off while the collector fails. Start-up
// news (a crash, a revert, an update) goes out at once instead of after the first wait.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "insight/health/destination.hpp"
#include "insight/health/disk_queue.hpp"
#include "insight/health/health_state.hpp"
#include "insight/health/metrics.hpp"
#include "insight/health/otlp_json.hpp"
#include "insight/health/timing.hpp"

namespace quorvane::health {

enum class SendResult {
  sent,
  retry,    // the collector could not be reached or asked for later: kept, tried again after a wait
  refused,  // the collector will never take it: dropped
};

struct SendOutcome {
  SendResult result = SendResult::sent;
  std::string detail;  // for the log
};

using Sender = std::function<SendOutcome(const Url& url, const std::string& body)>;
using NanoClock = std::function<std::int64_t()>;  // wall time, nanoseconds since 1970

struct ReporterSetup {
  std::filesystem::path data_folder;
  Destination destination;
  Resource resource;
  HealthTiming timing;
  std::string version;                    // the running version, to notice an update
  std::vector<std::string> policy_notes;  // policy values left out at this start
  Sender send;
  Metrics* metrics = nullptr;             // the program's registry unless a test gives its own
  NanoClock clock;                        // the system clock unless a test gives its own
};

class HealthReporter {
 public:
  explicit HealthReporter(ReporterSetup setup);
  ~HealthReporter();
  HealthReporter(const HealthReporter&) = delete;
  HealthReporter& operator=(const HealthReporter&) = delete;

  // Queues what this start has to tell, then starts the thread.
  void start();
  // Ends the thread; a send under way finishes first.
  void stop();
  // Queues one record for the log; `urgent` sends at once.
  void note(const Note& note);

 private:
  using Clock = std::chrono::steady_clock;
  bool start_up_news();
  void queue_logs(std::vector<LogRecord> records);
  void queue(Signal signal, const std::string& body);
  void queue_metrics();
  bool scan_crashes();
  // Sends until the queue is empty (true) or a send fails (false).
  bool drain();
  void run();
  std::int64_t now_ns() const { return setup_.clock(); }

  ReporterSetup setup_;
  DiskQueue queue_;
  std::filesystem::path state_file_;
  std::int64_t started_ns_ = 0;
  std::mt19937_64 random_;

  std::mutex mutex_;  // guards the queue's writes, the state and what follows
  HealthState state_;
  std::condition_variable wake_;
  bool urgent_ = false;
  bool stopping_ = false;
  unsigned failures_ = 0;
  std::thread thread_;
};

}  // namespace quorvane::health
