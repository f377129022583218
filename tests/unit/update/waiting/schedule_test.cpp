#include <gtest/gtest.h>

#include <chrono>

#include "update/waiting/schedule.hpp"

namespace quorvane::update {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(Schedule, EachWaitIsTheIntervalWithinTenPercentAndZeroTurnsChecksOff) {
  EXPECT_FALSE(next_check_wait(0min, [] { return 0.5; }));
  EXPECT_EQ(next_check_wait(360min, [] { return 0.0; }), milliseconds(324min));
  EXPECT_EQ(next_check_wait(360min, [] { return 0.5; }), milliseconds(360min));
  EXPECT_EQ(next_check_wait(360min, [] { return 0.999999; }).value().count() / 60'000, 395);
  double low = 1, high = 0;
  for (int i = 0; i < 2'000; ++i) {
    const double unit = system_unit_random();
    low = std::min(low, unit), high = std::max(high, unit);
  }
  EXPECT_LT(low, 0.01);
  EXPECT_GT(high, 0.99);
  EXPECT_LT(high, 1.0);
}

}  // namespace
}  // namespace quorvane::update
