#pragma once
// The journal as the program uses it: the store behind one writer thread that commits appends in
// groups. Appends that arrive while a sync runs wait and go together in the next transaction, so
// a burst costs a few syncs; each append is answered only after the sync that covers it. Any
// thread may call.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "journal/store.hpp"

namespace quorvane::journal {

class Journal {
 public:
  using Done = std::function<void(AppendResult)>;

  explicit Journal(Store store);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Queues the append; `done` runs on the writer thread once the record is on disk, or failed.
  void append(AppendRequest request, Done done);
  // The same, waiting for the answer.
  AppendResult append_and_wait(AppendRequest request);

  std::expected<nlohmann::json, std::string> pending(const std::string& origin, const std::string& stream,
                                                     std::uint64_t after_seq, std::uint64_t limit);
  std::expected<std::uint64_t, std::string> ack(const std::string& origin, const std::string& stream,
                                                std::uint64_t through_seq);
  // {streams: [{stream, pending, oldest_at, bytes}], bytes, capacity} of `origin`.
  std::expected<nlohmann::json, std::string> stats(const std::string& origin);

  // Waits until no append is queued or being written, at most `limit`; false when some still are.
  bool wait_for_appends(std::chrono::milliseconds limit);

  // Called (on the thread that changed it) with the number of records pending over all origins
  // whenever it changes.
  void on_pending_changed(std::function<void(std::uint64_t)> listener);
  std::uint64_t pending_total();
  // {origin: {stream: {pending, bytes}}} for the log: counts only, never contents.
  nlohmann::json summary();
  std::uint64_t syncs();
  std::optional<Damage> damage();

  // Appends per transaction at most, so one answer never waits behind an unbounded group.
  static constexpr std::size_t max_group = 1000;

 private:
  struct Queued {
    AppendRequest request;
    Done done;
  };
  void write_loop();
  void notify_pending();

  std::mutex store_mutex_;  // the store: the writer's transactions and every other call
  Store store_;
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<Queued> queue_;
  std::size_t writing_ = 0;  // taken from the queue, not yet answered
  bool stopping_ = false;
  std::mutex listener_mutex_;
  std::function<void(std::uint64_t)> listener_;
  std::thread writer_;
};

}  // namespace quorvane::journal
