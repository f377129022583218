// The watch over a window's page process, fed only with what the engine reports and the time.
#include "shell/navigation_watch.hpp"

#include <gtest/gtest.h>

namespace quorvane::shell {
namespace {

using namespace std::chrono_literals;
using Clock = NavigationWatch::Clock;

constexpr std::string_view local_base = "quorvane://localhost/";
const Home home{"https://app.example.test/login", "app.example.test", "example.test"};

TEST(NavigationWatch, AnEndedPageComesBackAtItsOwnAddressAndTheThirdEndInFiveMinutesBringsTheConnectingPage) {
  const Clock::time_point t0{};
  const struct {
    const char* what;
    std::chrono::seconds at;
    bool connecting_page;
  } steps[] = {
      {"the first end", 0s, false},
      {"the second end", 60s, false},
      {"the third end within five minutes", 299s, true},
      // The count starts again after the connecting page.
      {"the next end", 300s, false},
      {"one more", 400s, false},
      // The end at 300 s is more than five minutes old by now, so only two ends count.
      {"a third end, but the first of the three is too old", 601s, false},
      {"then the third within five minutes", 602s, true},
  };
  {
    NavigationWatch fresh{std::string(local_base), home};
    EXPECT_FALSE(fresh.process_ended(ProcessEnd::crashed, t0)) << "nothing shown yet: the engine's own load goes on";
    fresh.shown("https://app.example.test/login");
    fresh.shown(local_base);  // the local page is never the page to bring back
    EXPECT_EQ(fresh.process_ended(ProcessEnd::crashed, t0)->address, "https://app.example.test/login");
  }
  NavigationWatch watch{std::string(local_base), home};
  watch.shown("https://app.example.test/sales?till=3#basket");
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const auto recovery = watch.process_ended(ProcessEnd::crashed, t0 + step.at);
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->address, "https://app.example.test/sales?till=3#basket");
    ASSERT_EQ(recovery->plan.has_value(), step.connecting_page);
    if (!recovery->plan) continue;
    EXPECT_TRUE(recovery->plan->show_connecting_page);
    EXPECT_EQ(recovery->plan->delay, 2s);
    // The back-off retries the page; once it is shown the window is back.
    EXPECT_EQ(watch.reconnect().due(recovery->plan->ticket), std::string(recovery->address));
    watch.shown(std::string(local_base) + std::string(stopped_page));
    EXPECT_TRUE(watch.shown(recovery->address));
  }
}

TEST(NavigationWatch, WhileOfflineAnEndedConnectingPageRetriesTheAddressItWasTrying) {
  NavigationWatch watch{std::string(local_base), home};
  watch.shown("https://app.example.test/login");
  ASSERT_TRUE(watch.reconnect().failed("https://app.example.test/sales", LoadFailure::connection_refused, false));
  watch.shown(local_base);
  const auto recovery = watch.process_ended(ProcessEnd::out_of_memory, Clock::time_point{});
  ASSERT_TRUE(recovery);
  EXPECT_EQ(recovery->address, "https://app.example.test/sales");
}

TEST(NavigationWatch, APageThatStaysUnresponsiveForTheTimeOutHasItsProcessEnded) {
  NavigationWatch watch{std::string(local_base), home};
  watch.shown("https://app.example.test/login");
  EXPECT_FALSE(watch.responsive_changed(true)) << "answering already";

  // Unresponsive and never back: ended.
  auto ticket = watch.responsive_changed(false);
  ASSERT_TRUE(ticket);
  EXPECT_FALSE(watch.responsive_changed(false)) << "a repeated report starts no second timer";
  EXPECT_TRUE(watch.hung(*ticket));

  // Its end makes the new process count as answering; the old timer is void.
  ASSERT_TRUE(watch.process_ended(ProcessEnd::ended_by_shell, Clock::time_point{}));
  EXPECT_FALSE(watch.hung(*ticket));

  // Back within the time-out: left alone, also when it stops again later (a new timer runs then).
  ticket = watch.responsive_changed(false);
  ASSERT_TRUE(ticket);
  EXPECT_FALSE(watch.responsive_changed(true));
  EXPECT_FALSE(watch.hung(*ticket));
  const auto again = watch.responsive_changed(false);
  ASSERT_TRUE(again);
  EXPECT_FALSE(watch.hung(*ticket));
  EXPECT_TRUE(watch.hung(*again));
}

}  // namespace
}  // namespace quorvane::shell
