#include <gtest/gtest.h>

#include "update/waiting/ready_update.hpp"

namespace quorvane::update {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// 2026-12-17T09:00:00Z, when the shop opens.
const WallTime opening = WallTime(std::chrono::sys_days(std::chrono::year_month_day(
                                      std::chrono::year(2026), std::chrono::month(12), std::chrono::day(17)))) +
                         9h;
constexpr milliseconds idle_needed = 10min;

TEST(ReadyUpdate, InstallsAtTheFirstGoodMomentAndAtTheDeadlineWhateverHoldsIt) {
  struct Case {
    const char* name;
    std::chrono::minutes install_within;
    std::optional<std::int64_t> lease_seconds;  // taken at ready, renewed every minute
    std::chrono::minutes input_idle;            // at every moment looked at
    bool window_open;
    std::chrono::minutes expected_at;           // after ready
    InstallReason expected;
  };
  const Case cases[] = {
      {"idle at once", 24h, std::nullopt, 10min, true, 0min, InstallReason::idle},
      {"busy till: the deadline", 24h, std::nullopt, 9min, true, 24h, InstallReason::deadline},
      {"critical and busy", 1h, std::nullopt, 0min, true, 1h, InstallReason::deadline},
      {"held past the deadline", 24h, 600, 60min, true, 24h, InstallReason::deadline},
      {"critical held", 1h, 600, 60min, true, 1h, InstallReason::deadline},
      {"install window shut", 24h, std::nullopt, 60min, false, 24h, InstallReason::deadline},
  };
  for (const auto& c : cases) {
    ReadyUpdate ready;
    ready.make_ready("0.2.0", "Fixes.", c.install_within, opening);
    std::optional<std::pair<std::chrono::minutes, InstallReason>> installed;
    for (auto after = 0min; after <= 80h && !installed; after += 1min) {
      const auto now = opening + after;
      if (c.lease_seconds) {
        ASSERT_TRUE(ready.hold("main", "sale open", *c.lease_seconds, now));
      }
      if (const auto due = ready.install_due(now, c.input_idle, idle_needed, c.window_open)) installed = {{after, *due}};
    }
    ASSERT_TRUE(installed) << c.name;
    EXPECT_EQ(installed->first, c.expected_at) << c.name;
    EXPECT_EQ(installed->second, c.expected) << c.name;
  }
}

TEST(ReadyUpdate, ALeaseHoldsUntilItIsReleasedExpiresOrItsPageIsGone) {
  ReadyUpdate ready;
  ready.make_ready("0.2.0", std::nullopt, 24h, opening);
  const auto idle = 1h;
  ASSERT_TRUE(ready.hold("main", "sale open", 60, opening));
  EXPECT_FALSE(ready.install_due(opening + 59s, idle, idle_needed));
  // Renewing extends it from the moment of renewal.
  ASSERT_TRUE(ready.hold("main", "sale open", 60, opening + 50s));
  EXPECT_FALSE(ready.install_due(opening + 109s, idle, idle_needed));
  EXPECT_EQ(ready.install_due(opening + 110s, idle, idle_needed), InstallReason::idle);
  EXPECT_EQ(ready.expire(opening + 110s), std::vector<std::string>{"sale open"});
  EXPECT_TRUE(ready.expire(opening + 110s).empty());

  ASSERT_TRUE(ready.hold("main", "refund", 600, opening + 2min));
  EXPECT_TRUE(ready.status(opening + 2min).held);
  EXPECT_EQ(ready.release("main"), "refund");
  EXPECT_FALSE(ready.release("main"));
  EXPECT_EQ(ready.install_due(opening + 2min, idle, idle_needed), InstallReason::idle);
}

TEST(ReadyUpdate, RefusesLeasesOutsideTheirBounds) {
  ReadyUpdate ready;
  for (const std::int64_t seconds : {0, -5, 601}) EXPECT_FALSE(ready.hold("main", "x", seconds, opening)) << seconds;
  EXPECT_TRUE(ready.hold("main", "x", 1, opening));
  EXPECT_TRUE(ready.hold("main", "x", 600, opening));
  EXPECT_TRUE(ready.hold("main", std::string(200, 'r'), 5, opening));
  EXPECT_FALSE(ready.hold("main", std::string(201, 'r'), 5, opening));
  std::string greek;
  for (int i = 0; i < 200; ++i) greek += "\u03c0";  // two bytes each
  EXPECT_TRUE(ready.hold("main", greek, 5, opening));
  EXPECT_FALSE(ready.hold("main", greek + "x", 5, opening));
}

TEST(ReadyUpdate, WarnsOnceTenMinutesBeforeTheDeadlineAndAfreshForANewerRelease) {
  ReadyUpdate ready;
  ready.make_ready("0.2.0", std::nullopt, 1h, opening);
  EXPECT_FALSE(ready.take_deadline_warning(opening + 49min + 59s));
  EXPECT_TRUE(ready.take_deadline_warning(opening + 50min));
  EXPECT_FALSE(ready.take_deadline_warning(opening + 55min));
  // A newer manifest replaces the ready release: its own deadline, its own warning.
  ready.make_ready("0.3.0", std::nullopt, 24h, opening + 55min);
  EXPECT_EQ(ready.ready()->deadline, opening + 55min + 24h);
  EXPECT_FALSE(ready.take_deadline_warning(opening + 56min));
  EXPECT_TRUE(ready.take_deadline_warning(opening + 55min + 23h + 50min));
}

TEST(ReadyUpdate, StatusReportsEachState) {
  ReadyUpdate ready;
  EXPECT_EQ(to_json(ready.status(opening)),
            (nlohmann::json{{"state", "idle"}, {"version", nullptr}, {"notes", nullptr}, {"deadline", nullptr},
                            {"held", false}}));
  ready.set_activity(UpdateState::checking);
  EXPECT_EQ(to_json(ready.status(opening))["state"], "checking");
  ready.set_activity(UpdateState::downloading);
  EXPECT_EQ(to_json(ready.status(opening))["state"], "downloading");
  ready.set_activity(UpdateState::idle);
  ready.make_ready("0.2.0", "Fixes.", 24h, opening);
  ASSERT_TRUE(ready.hold("main", "sale", 30, opening));
  EXPECT_EQ(to_json(ready.status(opening)),
            (nlohmann::json{{"state", "ready"}, {"version", "0.2.0"}, {"notes", "Fixes."},
                            {"deadline", "2026-12-18T09:00:00Z"}, {"held", true}}));
  ready.set_activity(UpdateState::checking);  // a later check does not hide what is ready
  EXPECT_EQ(to_json(ready.status(opening))["state"], "ready");
  ready.set_activity(UpdateState::installing);
  EXPECT_EQ(to_json(ready.status(opening))["state"], "installing");
  EXPECT_FALSE(ready.install_due(opening + 48h, 1h, idle_needed));
}

}  // namespace
}  // namespace quorvane::update
