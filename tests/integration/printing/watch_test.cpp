// printers-changed against the private CUPS: the watch with the real subscription sees queues
// added, paused, resumed and removed, goes on after cupsd restarts, and sends nothing once
// nobody listens.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "printing/commands.hpp"
#include "printing/watch.hpp"
#include "printing_support.hpp"

namespace quorvane::printing {
namespace {

using namespace test_support;
using Clock = std::chrono::steady_clock;

#ifndef _WIN32

// Collects what the watch sends, each payload stamped with its arrival time. The watch delivers
// while the test thread is reading or waiting, so mutex_ guards payloads_ in each method, and
// readers get a count or a copy rather than a reference.
class Received {
 public:
  void add(nlohmann::json payload) {
    const std::scoped_lock lock(mutex_);
    payloads_.push_back({Clock::now(), std::move(payload)});
    changed_.notify_all();
  }
  // Waits for a payload from `from` on in which `queue` is `state` ("" for: absent).
  bool wait_for(std::size_t from, const std::string& queue, const std::string& state) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before the first sleep and again at each wake, and it rescans from
    // `from`. A payload that came between the tool's run and this call therefore still counts.
    // After 30 seconds without a match the result is false.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (std::size_t i = from; i < payloads_.size(); ++i) {
        // Stays empty when no record carries the queue's name, which is how a state of "" matches
        // a payload that no longer lists the queue.
        std::string found;
        for (const auto& record : payloads_[i].second.at("printers"))
          if (record.at("name") == queue) found = record.at("state");
        if (found == state) return true;
      }
      return false;
    });
  }
  std::size_t count() {
    const std::scoped_lock lock(mutex_);
    return payloads_.size();
  }
  std::vector<Clock::time_point> times() {
    const std::scoped_lock lock(mutex_);
    std::vector<Clock::time_point> out;
    for (const auto& p : payloads_) out.push_back(p.first);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<Clock::time_point, nlohmann::json>> payloads_;
};

TEST(PrintersChangedCups, AddPauseResumeRemoveAndAfterARestart) {
  Received received;
  // Declared before the watch, as `received` is, so both outlive the callbacks that refer to them.
  // The loop below holds the test back until the watch has asked for its first snapshot; the queue
  // is added only after that.
  std::atomic<int> snapshots = 0;
  PrinterWatch watch([&](nlohmann::json payload) { received.add(std::move(payload)); },
                     [&]() -> std::optional<nlohmann::json> {
                       ++snapshots;
                       auto records = printer_status(std::nullopt);
                       // A failed status query becomes an empty optional, and its error text is
                       // dropped.
                       return records ? std::optional(std::move(*records)) : std::nullopt;
                     },
                     system_change_source);
  watch.set_listening(true);
  while (snapshots == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  const std::string queue = "quorvane-watched";
  // This test sends no job, so nothing has to listen at this address.
  const std::string uri = "socket://127.0.0.1:9";
  // Taken before each change, so that an older payload cannot satisfy the next wait: the "idle"
  // seen after adding would otherwise pass for the "idle" expected after resuming.
  std::size_t from = received.count();
  ASSERT_EQ(run_tool("lpadmin -p " + queue + " -E -v " + uri), 0);
  EXPECT_TRUE(received.wait_for(from, queue, "idle")) << "added";
  from = received.count();
  ASSERT_EQ(run_tool("cupsdisable " + queue), 0);
  EXPECT_TRUE(received.wait_for(from, queue, "paused")) << "paused";
  from = received.count();
  ASSERT_EQ(run_tool("cupsenable " + queue), 0);
  EXPECT_TRUE(received.wait_for(from, queue, "idle")) << "resumed";
  from = received.count();
  ASSERT_EQ(run_tool("lpadmin -x " + queue), 0);
  EXPECT_TRUE(received.wait_for(from, queue, "")) << "removed";

  const std::string server = std::getenv("CUPS_SERVER");
  ASSERT_EQ(run_tool(std::string(QUORVANE_SCRIPTS_DIR "/cups-standin.sh restart ") +
                     std::filesystem::path(server).parent_path().string()),
            0);
  // The queue was removed before the restart, so only a payload made after it can show the queue
  // as idle again.
  from = received.count();
  ASSERT_EQ(run_tool("lpadmin -p " + queue + " -E -v " + uri), 0);
  EXPECT_TRUE(received.wait_for(from, queue, "idle")) << "added after the restart";

  const auto times = received.times();
  // Holds over the whole run, restart included: arrivals at 0 and 1000 ms pass, 0 and 900 ms fail.
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(990));

  // Nobody listens: nothing is delivered.
  watch.set_listening(false);
  // Gives a payload already under way when listening stopped time to arrive, so it is counted in
  // `from` and not mistaken for a new one.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  from = received.count();
  ASSERT_EQ(run_tool("lpadmin -x " + queue), 0);
  // Longer than the spacing checked above, so a payload that was merely held back would show up
  // too.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(received.count(), from);
}

#endif

}  // namespace
}  // namespace quorvane::printing
