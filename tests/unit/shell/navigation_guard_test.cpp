// The guard over a window's top document and page process, fed only with the engine's events, the
// network's reports and its own timers, and judged by the actions it answers.
#include "shell/navigation_guard.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace quorvane::shell {
namespace {

using namespace std::chrono_literals;
using Clock = NavigationGuard::Clock;
using Timer = NavigationGuard::Timer;
using Lines = std::vector<std::string>;

constexpr std::string_view local = "quorvane://localhost/";
const std::string connecting = "navigate quorvane://localhost/";
const std::string stopped = "quorvane://localhost/stopped";
const std::string login = "https://app.example.test/login";
const Home home{login, "app.example.test", "example.test"};

std::string_view timer_name(Timer timer) {
  switch (timer) {
    case Timer::load: return "load";
    case Timer::hang: return "hang";
    case Timer::retry: return "retry";
  }
  return "?";
}

// One window's guard with its clock; every action is written as a line, and the ticket of each
// timer armed is kept to be handed back by fire().
class Window {
 public:
  explicit Window(std::optional<Home> home_ = home) : guard_(std::string(local), std::move(home_)) {}

  Lines feed(const EngineEvent& event) {
    auto reaction = guard_.on(event, now);
    taken_over = reaction.takes_over;
    return lines(reaction.actions);
  }
  Lines started(const std::string& address) { return feed(engine::Started{address}); }
  Lines committed(const std::string& address) { return feed(engine::Committed{address}); }
  Lines failed(const std::string& address, LoadFailure failure, bool replaced = false) {
    return feed(engine::Failed{address, failure, replaced});
  }
  Lines ended(ProcessEnd reason = ProcessEnd::crashed) { return feed(engine::ProcessEnded{reason}); }
  Lines responsive(bool responsive) { return feed(engine::ResponsiveChanged{responsive}); }
  Lines network(bool available) { return lines(guard_.network_changed(available)); }
  // The timer armed last of this kind is due; a ticket older than that with `ticket`.
  Lines fire(Timer timer, std::optional<std::uint64_t> ticket = std::nullopt) {
    return lines(guard_.due(timer, ticket.value_or(armed[timer])));
  }
  // The delay of the retry a failure armed.
  std::chrono::milliseconds retry_after(const std::string& address, LoadFailure failure) {
    failed(address, failure);
    return delays[Timer::retry];
  }

  Clock::time_point now{};
  bool taken_over = false;
  std::map<Timer, std::uint64_t> armed;
  std::map<Timer, std::chrono::milliseconds> delays;
  NavigationGuard guard_;

 private:
  Lines lines(const std::vector<NavigationGuard::Action>& actions) {
    Lines out;
    for (const auto& action : actions) {
      if (const auto* navigate = std::get_if<NavigationGuard::Navigate>(&action)) {
        out.push_back("navigate " + navigate->address);
      } else if (const auto* arm = std::get_if<NavigationGuard::Arm>(&action)) {
        armed[arm->timer] = arm->ticket;
        delays[arm->timer] = arm->delay;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(arm->delay).count();
        out.push_back("arm " + std::string(timer_name(arm->timer)) + " " + std::to_string(seconds) + " s");
      } else if (std::holds_alternative<NavigationGuard::EndProcess>(action)) {
        out.push_back("end process");
      } else if (std::holds_alternative<NavigationGuard::DropDocument>(action)) {
        out.push_back("drop document");
      } else if (const auto* log = std::get_if<NavigationGuard::Log>(&action)) {
        out.push_back((log->warning ? "warning: " : "info: ") + log->text);
      }
    }
    return out;
  }
};

TEST(NavigationGuard, FailuresAndAnswersThatMeanOfflineBringTheConnectingPage) {
  const struct {
    EngineEvent event;
    std::optional<std::string> reason;  // what the log says; nothing: the engine's handling stands
  } cases[] = {
      {engine::Failed{login, LoadFailure::name_not_resolved}, "the host name could not be resolved"},
      {engine::Failed{login, LoadFailure::connection_refused}, "the connection was refused"},
      {engine::Failed{login, LoadFailure::timed_out}, "the connection timed out"},
      {engine::Failed{login, LoadFailure::connection_lost}, "the connection failed"},
      {engine::Failed{login, LoadFailure::tls}, "the TLS certificate or handshake was refused"},
      {engine::Failed{login, LoadFailure::cancelled}, std::nullopt},
      {engine::Failed{login, LoadFailure::other}, std::nullopt},
      {engine::HttpStatus{login, 503}, "the server answered with an error"},
      {engine::HttpStatus{login, 500}, "the server answered with an error"},
      {engine::HttpStatus{login, 404}, std::nullopt},  // the application is there
      {engine::HttpStatus{login, 200}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason.value_or("left to the engine"));
    Window window;
    const auto lines = window.feed(c.event);
    EXPECT_EQ(window.taken_over, c.reason.has_value());
    EXPECT_EQ(window.guard_.offline(), c.reason.has_value());
    if (!c.reason) {
      EXPECT_EQ(lines, Lines{});
      continue;
    }
    EXPECT_EQ(lines, (Lines{"warning: the application at https://app.example.test cannot be reached (" + *c.reason +
                                "); trying again in 2 s",
                            connecting, "arm retry 2 s"}));
    EXPECT_EQ(window.fire(Timer::retry), Lines{"navigate " + login});
  }
}

TEST(NavigationGuard, OnlyTheApplicationsOwnAddressesAreTriedAgainOtherwiseTheStartAddress) {
  const struct {
    std::string failed;
    std::string retried;
  } cases[] = {
      {"https://app.example.test/sales?till=3", "https://app.example.test/sales?till=3"},
      {"https://APP.example.test:8443/x", "https://APP.example.test:8443/x"},
      {"https://example.test/help", "https://example.test/help"},
      {"https://id.shop.example.test/sso", "https://id.shop.example.test/sso"},
      // A foreign page answering 503 at its own address would hold the till on the connecting page.
      {"https://login.identity.test/authorize", login},
      {"https://app.example.test.evil.test/", login},
      {"https://evilexample.test/", login},
      {"https://app.example.test@evil.test/", login},
      {"http://app.example.test/sales", login},  // the application is served over https only
      {"https://[::1]/", login},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failed);
    Window window;
    window.feed(engine::HttpStatus{c.failed, 503});
    ASSERT_TRUE(window.taken_over);
    EXPECT_EQ(window.fire(Timer::retry), Lines{"navigate " + c.retried});
  }
  Window homeless{std::nullopt};
  homeless.failed("https://login.identity.test/authorize", LoadFailure::tls);
  EXPECT_EQ(homeless.fire(Timer::retry), Lines{"navigate https://login.identity.test/authorize"});
}

TEST(NavigationGuard, BackOffDoublesFromTwoSecondsToAMinuteAndStartsAgainOnceAnswered) {
  Window window;
  std::vector<std::chrono::milliseconds> delays;
  for (int i = 0; i < 9; ++i) {
    delays.push_back(window.retry_after(login, LoadFailure::connection_refused));
    EXPECT_EQ(window.fire(Timer::retry), Lines{"navigate " + login});
  }
  EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s, 60s}));
  EXPECT_EQ(retry_delay(1000000), 60s);

  EXPECT_EQ(window.committed(login), Lines{"info: the application at https://app.example.test answered again"});
  EXPECT_FALSE(window.guard_.offline());
  EXPECT_EQ(window.committed(login), Lines{}) << "the end of a time offline is told once";
  EXPECT_EQ(window.retry_after(login, LoadFailure::timed_out), 2s);
}

TEST(NavigationGuard, TheConnectingPageComesOnceAndRetriesLoadTheAddressLastTried) {
  const std::string sales = "https://app.example.test/sales?till=3";
  Window window;
  window.committed(login);
  EXPECT_EQ(window.failed(sales, LoadFailure::name_not_resolved).at(1), connecting);
  EXPECT_EQ(window.started(std::string(local)), Lines{}) << "the local page is given no time-out";
  EXPECT_EQ(window.committed(std::string(local)), Lines{}) << "the connecting page is not the application answering";
  EXPECT_EQ(window.fire(Timer::retry), Lines{"navigate " + sales});

  // A retry that fails leaves the connecting page where it is, unless the engine put a page of
  // its own there (a server's 5xx page, an engine's error page).
  EXPECT_EQ(window.failed(sales, LoadFailure::server_error), (Lines{
      "warning: the application at https://app.example.test cannot be reached (the server answered with an error); "
      "trying again in 4 s",
      "arm retry 4 s"}));
  EXPECT_EQ(window.fire(Timer::retry), Lines{"navigate " + sales});
  EXPECT_EQ(window.failed(sales, LoadFailure::tls, true).at(1), connecting);
  window.committed(std::string(local));
  window.fire(Timer::retry);
  EXPECT_EQ(window.feed(engine::HttpStatus{sales, 502, true}).at(1), connecting) << "the 5xx page is shown already";
  window.committed(std::string(local));

  // The user (or the page) went elsewhere meanwhile: that address is the one tried from now on.
  EXPECT_EQ(window.retry_after("https://other.example.test/", LoadFailure::connection_refused), 32s)
      << "still failures in a row";
  EXPECT_EQ(window.fire(Timer::retry), Lines{"navigate https://other.example.test/"});
}

TEST(NavigationGuard, OnlyWhatTheShellLoadedIsTheConnectingPage) {
  // The application sends the window to local addresses by itself: pages like any other, so an
  // outage then still brings the connecting page, and nothing of theirs is taken for the shell's.
  Window window;
  EXPECT_EQ(window.started(std::string(local)), Lines{"arm load 60 s"});
  EXPECT_EQ(window.committed(std::string(local)), Lines{});
  EXPECT_EQ(window.committed(stopped), Lines{}) << "only a page-stopped text the shell showed is told";
  EXPECT_EQ(window.failed(login, LoadFailure::connection_refused).at(1), connecting);
  // Once the shell has shown its page, a load of it is the shell's own and never loops back here.
  window.committed(std::string(local));
  EXPECT_EQ(window.fire(Timer::retry), Lines{"navigate " + login});
  EXPECT_EQ(window.failed(std::string(local), LoadFailure::other), Lines{});
  EXPECT_FALSE(window.taken_over);
  EXPECT_EQ(window.failed(login, LoadFailure::other), Lines{"arm retry 2 s"})
      << "while offline with no attempt pending, any failure keeps the retries going";
}

TEST(NavigationGuard, StaleTimersAndStrayFailuresNeverStartASecondAttempt) {
  Window window;
  window.failed(login, LoadFailure::connection_refused);
  const auto first = window.armed[Timer::retry];
  window.committed(std::string(local));
  // While a wait is pending, a cancelled or odd load changes nothing.
  EXPECT_EQ(window.failed(login, LoadFailure::cancelled), Lines{});
  EXPECT_EQ(window.failed(login, LoadFailure::other), Lines{});
  EXPECT_EQ(window.fire(Timer::retry, first + 1), Lines{});
  EXPECT_EQ(window.fire(Timer::retry), Lines{"navigate " + login});
  EXPECT_EQ(window.fire(Timer::retry), Lines{}) << "each wait gives one attempt";

  // The attempt was cancelled (the user reloaded the connecting page): the retries go on.
  EXPECT_EQ(window.failed(login, LoadFailure::cancelled), Lines{"arm retry 2 s"});
  EXPECT_TRUE(window.taken_over);
  EXPECT_EQ(window.fire(Timer::retry), Lines{"navigate " + login});

  // The application answered while a timer was still pending: that timer does nothing.
  window.failed(login, LoadFailure::connection_refused);
  window.committed(login);
  EXPECT_EQ(window.fire(Timer::retry), Lines{});
  // Failures while online that do not mean offline leave the engine in charge.
  EXPECT_EQ(window.failed(login, LoadFailure::other), Lines{});
  EXPECT_FALSE(window.guard_.offline());
}

TEST(NavigationGuard, TheNetworkComingBackTriesAtOnceAndStartsTheBackOffAgain) {
  Window window;
  EXPECT_EQ(window.network(false), Lines{}) << "online, nothing to retry";
  EXPECT_EQ(window.network(true), Lines{});
  for (int i = 0; i < 4; ++i) {
    window.failed(login, LoadFailure::connection_lost);
    window.fire(Timer::retry);
  }
  EXPECT_EQ(window.retry_after(login, LoadFailure::connection_lost), 32s);

  EXPECT_EQ(window.network(true), Lines{}) << "no change: not a return of the network";
  EXPECT_EQ(window.network(false), Lines{});
  EXPECT_EQ(window.network(true),
            (Lines{"info: the network is back; trying the application again now", "navigate " + login}));
  EXPECT_EQ(window.fire(Timer::retry), Lines{}) << "the pending wait was replaced by that attempt";
  EXPECT_EQ(window.retry_after(login, LoadFailure::connection_lost), 2s);

  // With an attempt already under way, its own outcome decides; the back-off still starts again.
  for (int i = 0; i < 3; ++i) {
    window.failed(login, LoadFailure::connection_lost);
    window.fire(Timer::retry);
  }
  window.network(false);
  EXPECT_EQ(window.network(true), Lines{});
  EXPECT_EQ(window.retry_after(login, LoadFailure::connection_lost), 2s);
}

TEST(NavigationGuard, ALoadThatNeitherArrivesNorFailsTimesOutOnce) {
  Window window;
  EXPECT_EQ(window.started(login), Lines{"arm load 60 s"});
  EXPECT_EQ(window.delays[Timer::load], main_document_time_out);
  EXPECT_EQ(window.fire(Timer::load), (Lines{"warning: the application at https://app.example.test cannot be reached "
                                             "(the connection timed out); trying again in 2 s",
                                             connecting, "arm retry 2 s"}));
  EXPECT_EQ(window.fire(Timer::load), Lines{});
  window.committed(login);

  // Shown, failed, replaced by another load or by the connecting page in time: nothing times out.
  const auto in_time = [&window](const std::function<void()>& then) {
    window.started(login);
    const auto ticket = window.armed[Timer::load];
    then();
    return window.fire(Timer::load, ticket);
  };
  EXPECT_EQ(in_time([&] { window.committed(login); }), Lines{});
  EXPECT_EQ(in_time([&] { window.failed(login, LoadFailure::cancelled); }), Lines{});
  EXPECT_EQ(in_time([&] { window.started("https://app.example.test/next"); }), Lines{});
  EXPECT_EQ(in_time([&] {
              window.failed(login, LoadFailure::connection_refused);
              window.started(std::string(local));
            }),
            Lines{});
}

TEST(NavigationGuard, AnEndedPageComesBackAtItsOwnAddressAndTheThirdEndInFiveMinutesBringsTheConnectingPage) {
  const std::string sales = "https://app.example.test/sales?till=3#basket";
  const std::string ended = "warning: the page's process ended (it crashed)";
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
    Window fresh;
    EXPECT_EQ(fresh.ended(), (Lines{"drop document", ended})) << "nothing shown yet: the engine's own load goes on";
    fresh.committed(login);
    EXPECT_EQ(fresh.ended(ProcessEnd::out_of_memory),
              (Lines{"drop document",
                     "warning: the page's process ended (it ran out of memory); loading https://app.example.test again",
                     "navigate " + login}));
  }
  Window window;
  window.committed(sales);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    window.now = Clock::time_point{} + step.at;
    const auto lines = window.ended();
    if (!step.connecting_page) {
      EXPECT_EQ(lines, (Lines{"drop document", ended + "; loading https://app.example.test again", "navigate " + sales}));
      window.committed(sales);
      continue;
    }
    EXPECT_EQ(lines, (Lines{"drop document",
                            ended + ", 3 times within 5 minutes; trying https://app.example.test again in 2 s",
                            "navigate " + stopped}));
    // The back-off waits until the page-stopped text is shown, then retries the page.
    EXPECT_EQ(window.started(stopped), Lines{});
    EXPECT_EQ(window.committed(stopped), (Lines{"info: the connecting page says the page stopped", "arm retry 2 s"}));
    EXPECT_EQ(window.fire(Timer::retry), Lines{"navigate " + sales});
    EXPECT_EQ(window.committed(sales).size(), 1u) << "answered again";
  }
}

TEST(NavigationGuard, WhileOfflineAnEndedConnectingPageRetriesTheAddressItWasTrying) {
  Window window;
  window.committed(login);
  window.failed("https://app.example.test/sales", LoadFailure::connection_refused);
  window.committed(std::string(local));
  EXPECT_EQ(window.ended().back(), "navigate https://app.example.test/sales");
}

TEST(NavigationGuard, APageThatStaysUnresponsiveForTheTimeOutHasItsProcessEnded) {
  Window window;
  window.committed(login);
  EXPECT_EQ(window.responsive(true), Lines{}) << "answering already";

  // Unresponsive and never back: ended.
  EXPECT_EQ(window.responsive(false), (Lines{"info: the page is not responding", "arm hang 30 s"}));
  EXPECT_EQ(window.delays[Timer::hang], unresponsive_time_out);
  const auto first = window.armed[Timer::hang];
  EXPECT_EQ(window.responsive(false), Lines{}) << "a repeated report starts no second timer";
  EXPECT_EQ(window.fire(Timer::hang),
            (Lines{"warning: the page has not responded for 30 s; ending its process", "end process"}));

  // Its end makes the new process count as answering; the old timer is void.
  window.ended(ProcessEnd::ended_by_shell);
  EXPECT_EQ(window.fire(Timer::hang, first), Lines{});

  // Back within the time-out: left alone, also when it stops again later (a new timer runs then).
  window.responsive(false);
  const auto second = window.armed[Timer::hang];
  EXPECT_EQ(window.responsive(true), Lines{"info: the page responds again"});
  EXPECT_EQ(window.fire(Timer::hang, second), Lines{});
  window.responsive(false);
  EXPECT_EQ(window.fire(Timer::hang, second), Lines{});
  EXPECT_EQ(window.fire(Timer::hang).back(), "end process");
}

}  // namespace
}  // namespace quorvane::shell
