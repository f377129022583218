#pragma once
// When health reports go out: the first a minute after start-up (a till that cannot stay up long
// still reports), then every 15 minutes drawn within ±10% so a fleet switched on together spreads
// out; after a failed send, waits that double up to the interval.
#include <chrono>
#include <functional>

namespace quorvane::health {

struct HealthTiming {
  std::chrono::milliseconds first{std::chrono::seconds(60)};
  std::chrono::milliseconds interval{std::chrono::minutes(15)};
  std::chrono::milliseconds retry{std::chrono::seconds(30)};  // the first wait after a failure
  std::chrono::milliseconds scan{std::chrono::seconds(30)};   // how often new crash reports are looked for
};

// The program's timing. Stand-in builds let QUORVANE_STANDIN_HEALTH_TIMING ("first:interval:retry",
// milliseconds) shorten it for end-to-end tests; release builds ignore it.
HealthTiming health_timing();

// `interval` drawn within ±10%, from `unit` in [0, 1).
std::chrono::milliseconds jittered(std::chrono::milliseconds interval, double unit);

// The wait after `failures` failed sends in a row (1 or more): retry, doubled each time, at most the interval.
std::chrono::milliseconds retry_wait(const HealthTiming& timing, unsigned failures);

}  // namespace quorvane::health
