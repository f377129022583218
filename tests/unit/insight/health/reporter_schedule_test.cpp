// The reporter's schedule against a sender of the test's own: the real one is exercised against a
// collector in the integration tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "insight/health/reporter.hpp"
#include "update/way_back/reverted.hpp"
#include "insight/health/resource.hpp"
#include "scratch_folder.hpp"

namespace quorvane::health {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> calls;  // when, url
  std::vector<std::string> bodies;
  std::atomic<bool> failing = false;

  Sender sender() {
    return [this](const Url& url, const std::string& body) {
      std::lock_guard lock(mutex);
      calls.emplace_back(std::chrono::steady_clock::now(), url.target);
      bodies.push_back(body);
      return failing ? SendOutcome{SendResult::retry, "down"} : SendOutcome{SendResult::sent, {}};
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

std::unique_ptr<HealthReporter> reporter(const unit::Scratch& folder, Metrics& metrics, Recorder& recorder,
                                         HealthTiming timing) {
  return std::make_unique<HealthReporter>(ReporterSetup{.data_folder = folder.path(),
                                                        .destination = *destination_of("https://otel.quorvane.app/x"),
                                                        .resource = make_resource("1.0.0", "id"),
                                                        .timing = timing,
                                                        .version = "1.0.0",
                                                        .send = recorder.sender(),
                                                        .metrics = &metrics});
}

TEST(ReporterSchedule, WithNothingNewTheFirstReportWaitsItsDelay) {
  const unit::Scratch folder;
  Metrics metrics;
  Recorder recorder;
  const auto started = std::chrono::steady_clock::now();
  auto r = reporter(folder, metrics, recorder, {.first = 600ms, .interval = 1h, .retry = 1h});
  r->start();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder.count(), 0u);
  for (int i = 0; i < 100 && recorder.count() == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(recorder.count(), 1u);
  EXPECT_GE(recorder.calls[0].first - started, 600ms);
  EXPECT_EQ(recorder.calls[0].second, "/x/v1/metrics");
}

// Against a collector that keeps failing, each wait is about twice the one before; nothing is
// tried again at the rate of the first wait.
TEST(ReporterSchedule, FailedSendsBackOff) {
  const unit::Scratch folder;
  Metrics metrics;
  Recorder recorder;
  recorder.failing = true;
  auto r = reporter(folder, metrics, recorder, {.first = 0ms, .interval = 1h, .retry = 100ms});
  r->start();
  std::this_thread::sleep_for(1600ms);
  r->stop();
  // Attempts near 0, 0.1, 0.3, 0.7 and 1.5 s (each wait within ±10%); a fixed 100 ms would give 16.
  ASSERT_GE(recorder.count(), 3u);
  EXPECT_LE(recorder.count(), 7u);
  const auto first_wait = recorder.calls[1].first - recorder.calls[0].first;
  const auto last_wait = recorder.calls.back().first - recorder.calls[recorder.calls.size() - 2].first;
  EXPECT_GT(last_wait, first_wait * 3);
}

// A note written just before the process ends is on disk already: the next start sends it.
TEST(ReporterSchedule, ANoteIsKeptOnDiskForTheNextStart) {
  const unit::Scratch folder;
  Metrics metrics;
  Recorder recorder;
  {
    auto r = reporter(folder, metrics, recorder, {.first = 1h, .interval = 1h, .retry = 1h});
    r->start();
    r->note({.event = "quorvane.update.hand_off", .body = "installing version 1.0.1"});
  }
  EXPECT_EQ(recorder.count(), 0u);
  auto again = reporter(folder, metrics, recorder, {.first = 0ms, .interval = 1h, .retry = 1h});
  again->start();
  for (int i = 0; i < 100 && recorder.count() < 2; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(recorder.count(), 2u);
  EXPECT_EQ(recorder.calls[0].second, "/x/v1/logs");  // the oldest first
}

// A revert is news at the start after it: told at once, and only once.
TEST(ReporterSchedule, ARevertIsToldAtOnceAndOnce) {
  const unit::Scratch folder;
  Metrics metrics;
  Recorder recorder;
  ASSERT_TRUE(update::RevertFile(folder.path()).add({"1.0.1", ""}, {"1.0.1", "1.0.0", "two unhealthy starts"}));
  const auto reverts_told = [&] {
    std::lock_guard lock(recorder.mutex);
    return std::ranges::count_if(recorder.bodies, [](const std::string& b) {
      return b.find("quorvane.update.revert") != std::string::npos && b.find("two unhealthy starts") != std::string::npos;
    });
  };
  for (int start = 0; start < 2; ++start) {
    auto r = reporter(folder, metrics, recorder, {.first = 1h, .interval = 1h, .retry = 1h});
    r->start();
    for (int i = 0; i < 100 && start == 0 && reverts_told() == 0; ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(reverts_told(), 1);
}

}  // namespace
}  // namespace quorvane::health
