#include "shell/reconnect.hpp"

#include <gtest/gtest.h>

#include "assembly.hpp"
#include "recording_backend.hpp"
#include "shell/navigation_watch.hpp"

namespace quorvane::shell {
namespace {

using namespace std::chrono_literals;
using testing::RecordingBackend;

constexpr std::string_view local = "quorvane://localhost/";
constexpr std::string_view login = "https://app.example.test/login";

TEST(Reconnect, WhichFailuresMeanOffline) {
  const struct {
    LoadFailure failure;
    bool offline;
  } cases[] = {
      {LoadFailure::name_not_resolved, true}, {LoadFailure::connection_refused, true},
      {LoadFailure::timed_out, true},         {LoadFailure::connection_lost, true},
      {LoadFailure::tls, true},               {LoadFailure::server_error, true},
      {LoadFailure::cancelled, false},        {LoadFailure::other, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(means_offline(c.failure), c.offline) << describe(c.failure);
    Reconnect window{std::string(local)};
    EXPECT_EQ(window.failed(login, c.failure, false).has_value(), c.offline) << describe(c.failure);
    EXPECT_EQ(window.offline(), c.offline);
  }
}

TEST(Reconnect, OnlyTheApplicationsOwnAddressesAreTriedAgainOtherwiseTheStartAddress) {
  const Home home{std::string(login), "app.example.test", "example.test"};
  const struct {
    std::string_view failed;
    std::string_view retried;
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
    Reconnect window{std::string(local), home};
    const auto plan = window.failed(c.failed, LoadFailure::server_error, false);
    ASSERT_TRUE(plan);
    EXPECT_EQ(window.target(), c.retried);
    EXPECT_EQ(window.due(plan->ticket), std::string(c.retried));
  }
}

TEST(Reconnect, BackOffDoublesFromTwoSecondsToAMinuteAndStartsAgainOnceAnswered) {
  Reconnect window{std::string(local)};
  std::vector<std::chrono::seconds> delays;
  for (int i = 0; i < 9; ++i) {
    auto plan = window.failed(login, LoadFailure::connection_refused, false);
    ASSERT_TRUE(plan);
    delays.push_back(plan->delay);
    EXPECT_EQ(window.due(plan->ticket), std::string(login));
  }
  EXPECT_EQ(delays, (std::vector<std::chrono::seconds>{2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s, 60s}));
  EXPECT_EQ(retry_delay(1000000), 60s);

  EXPECT_TRUE(window.shown(login));  // the application answered: the end of a time offline
  EXPECT_FALSE(window.offline());
  EXPECT_FALSE(window.shown(login));  // ... and only once
  EXPECT_EQ(window.failed(login, LoadFailure::timed_out, false)->delay, 2s);
}

TEST(Reconnect, TheConnectingPageComesOnceAndRetriesLoadTheAddressLastTried) {
  Reconnect window{std::string(local)};
  window.shown(login);
  auto first = window.failed("https://app.example.test/sales?till=3", LoadFailure::name_not_resolved, false);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->show_connecting_page);
  window.shown("quorvane://localhost/");  // the connecting page is in the window now
  EXPECT_FALSE(window.shown(local));      // and it is not the application answering

  EXPECT_EQ(window.due(first->ticket), "https://app.example.test/sales?till=3");
  // A retry that fails leaves the connecting page where it is, unless the engine put a page of
  // its own there (a server's 5xx page, an engine's error page).
  auto again = window.failed("https://app.example.test/sales?till=3", LoadFailure::server_error, false);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->show_connecting_page);
  EXPECT_EQ(window.due(again->ticket), "https://app.example.test/sales?till=3");
  auto replaced = window.failed("https://app.example.test/sales?till=3", LoadFailure::tls, true);
  EXPECT_TRUE(replaced->show_connecting_page);

  // The user (or the page) went elsewhere meanwhile: that address is the one tried from now on.
  window.shown(local);
  auto elsewhere = window.failed("https://other.example.test/", LoadFailure::connection_refused, false);
  EXPECT_EQ(window.due(elsewhere->ticket), "https://other.example.test/");
  EXPECT_EQ(elsewhere->delay, 16s);  // still failures in a row
}

TEST(Reconnect, StaleTimersAndStrayFailuresNeverStartASecondAttempt) {
  Reconnect window{std::string(local)};
  auto plan = window.failed(login, LoadFailure::connection_refused, false);
  ASSERT_TRUE(plan);
  window.shown(local);
  // While a wait is pending, a cancelled or odd load changes nothing.
  EXPECT_FALSE(window.failed(login, LoadFailure::cancelled, false));
  EXPECT_FALSE(window.failed(login, LoadFailure::other, false));
  EXPECT_FALSE(window.due(plan->ticket + 1));
  ASSERT_TRUE(window.due(plan->ticket));
  EXPECT_FALSE(window.due(plan->ticket));  // each wait gives one attempt

  // The attempt was cancelled (the user reloaded the connecting page): the retries go on.
  auto after_cancel = window.failed(login, LoadFailure::cancelled, false);
  ASSERT_TRUE(after_cancel);
  EXPECT_FALSE(after_cancel->show_connecting_page);
  EXPECT_EQ(window.due(after_cancel->ticket), std::string(login));

  // The application answered while a timer was still pending: that timer does nothing.
  auto pending = window.failed(login, LoadFailure::connection_refused, false);
  window.shown(login);
  EXPECT_FALSE(window.due(pending->ticket));
  // Failures of the connecting page itself, or while online, leave the engine in charge.
  EXPECT_FALSE(window.failed(local, LoadFailure::other, false));
  EXPECT_FALSE(window.failed("quorvane://localhost/index.html", LoadFailure::connection_refused, false));
  EXPECT_FALSE(window.offline());
}

TEST(Reconnect, TheNetworkComingBackTriesAtOnceAndStartsTheBackOffAgain) {
  Reconnect window{std::string(local)};
  EXPECT_FALSE(window.network_changed(false));  // online, nothing to retry
  EXPECT_FALSE(window.network_changed(true));
  for (int i = 0; i < 4; ++i) window.due(window.failed(login, LoadFailure::connection_lost, false)->ticket);
  auto waiting = window.failed(login, LoadFailure::connection_lost, false);
  EXPECT_EQ(waiting->delay, 32s);

  EXPECT_FALSE(window.network_changed(true));  // no change: not a return of the network
  EXPECT_FALSE(window.network_changed(false));
  EXPECT_EQ(window.network_changed(true), std::string(login));
  EXPECT_FALSE(window.due(waiting->ticket));  // the pending wait was replaced by that attempt
  EXPECT_EQ(window.failed(login, LoadFailure::connection_lost, false)->delay, 2s);

  // With an attempt already under way, its own outcome decides; the back-off still starts again.
  for (int i = 0; i < 3; ++i) window.due(window.failed(login, LoadFailure::connection_lost, false)->ticket);
  window.network_changed(false);
  EXPECT_FALSE(window.network_changed(true));
  EXPECT_EQ(window.failed(login, LoadFailure::connection_lost, false)->delay, 2s);
}

TEST(Reconnect, ALoadThatNeitherArrivesNorFailsTimesOutOnce) {
  Reconnect window{std::string(local)};
  EXPECT_FALSE(window.started(local));
  const auto hanging = window.started(login);
  ASSERT_TRUE(hanging);
  EXPECT_TRUE(window.load_timed_out(*hanging));
  EXPECT_FALSE(window.load_timed_out(*hanging));

  // Shown, failed, replaced by another load or by the connecting page in time: nothing times out.
  const auto shown = *window.started(login);
  window.shown(login);
  const auto failed = *window.started(login);
  window.failed(login, LoadFailure::connection_refused, false);
  const auto replaced = *window.started(login);
  const auto next = *window.started(login);
  for (auto ticket : {shown, failed, replaced}) EXPECT_FALSE(window.load_timed_out(ticket)) << ticket;
  window.started(local);
  EXPECT_FALSE(window.load_timed_out(next));
}

TEST(Reconnect, TheLogNamesOnlyTheOrigin) {
  EXPECT_EQ(log_origin("https://user:secret@app.example.test:8443/sales?token=abc#x"),
            "https://app.example.test:8443");
  EXPECT_EQ(log_origin("https://app.example.test?token=abc"), "https://app.example.test");
  EXPECT_EQ(log_origin("about:blank"), "about:");
  EXPECT_EQ(log_origin("nonsense"), "");
}

// Through the shell: the backend reports, the shell shows the connecting page and retries.
// The shell on the recording backend, its loop running: the backend's reports go to `host`.
class ReconnectShell : public ::testing::Test {
 protected:
  // An address on the application's host: only those are tried again as they are.
  const std::string login = std::string("https://") + QUORVANE_TEST_APP_HOST + ":8443/sales";
  void SetUp() override {
    auto context = create_context();
    ASSERT_TRUE(context) << context.error();
    auto app = Builder().build(std::move(*context), {}, std::make_unique<RecordingBackend>(record));
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(*app);
    app_->run_loop();
  }

  std::vector<std::string> navigations() const {
    std::vector<std::string> found;
    for (const auto& call : record->snapshot())
      if (call.starts_with("navigate:")) found.push_back(call);
    return found;
  }

  std::shared_ptr<RecordingBackend::Record> record = std::make_shared<RecordingBackend::Record>();
  BackendHost& host() { return *record->host; }

 private:
  std::optional<App> app_;
};

TEST_F(ReconnectShell, TheShellShowsTheConnectingPageAndRetriesTheTarget) {
  BackendHost& host = this->host();

  EXPECT_FALSE(host.main_document_failed("main", login, LoadFailure::cancelled, false));
  EXPECT_TRUE(host.main_document_failed("main", login, LoadFailure::connection_refused, false));
  record->drain_until([] { return true; });
  EXPECT_EQ(navigations(), (std::vector<std::string>{"navigate:main:quorvane://localhost/"}));
  host.main_document_shown("main", "quorvane://localhost/");
  ASSERT_EQ(record->delayed.size(), 1u);
  EXPECT_EQ(record->delayed[0].first, 2s);
  record->delayed[0].second();
  EXPECT_EQ(navigations().back(), "navigate:main:" + std::string(login));

  // The retry failed again; then the network came back before the 4 s were up.
  EXPECT_TRUE(host.main_document_failed("main", login, LoadFailure::connection_refused, false));
  ASSERT_EQ(record->delayed.size(), 2u);
  EXPECT_EQ(record->delayed[1].first, 4s);
  host.network_changed(false);
  host.network_changed(true);
  record->drain_until([] { return true; });
  EXPECT_EQ(navigations().size(), 3u);
  record->delayed[1].second();  // the replaced wait does nothing
  EXPECT_EQ(navigations().size(), 3u);

  // That attempt ended in a failure of another kind: still offline, so the engine's error page
  // stays out (it would pass for the application) and the retries go on.
  EXPECT_TRUE(host.main_document_failed("main", login, LoadFailure::other, false));
  ASSERT_EQ(record->delayed.size(), 3u);
  record->delayed[2].second();
  EXPECT_EQ(navigations().back(), "navigate:main:" + std::string(login));

  host.main_document_shown("main", login);
  EXPECT_FALSE(host.main_document_failed("main", login, LoadFailure::other, false));
}

// A server that takes the connection and never answers: after the time-out the window shows the
// connecting page and tries again; a load that arrives in time is left alone.
TEST_F(ReconnectShell, TheShellTimesOutALoadThatNeverAnswers) {
  BackendHost& host = this->host();

  host.main_document_started("main", login);
  host.main_document_shown("main", login);
  ASSERT_EQ(record->delayed.size(), 1u);
  EXPECT_EQ(record->delayed[0].first, main_document_time_out);
  record->delayed[0].second();
  record->drain_until([] { return true; });
  EXPECT_EQ(navigations().size(), 0u);
  EXPECT_EQ(record->delayed.size(), 1u);

  host.main_document_started("main", login);
  ASSERT_EQ(record->delayed.size(), 2u);
  record->delayed[1].second();
  record->drain_until([] { return true; });
  EXPECT_EQ(record->snapshot().back(), "navigate:main:quorvane://localhost/");
  ASSERT_EQ(record->delayed.size(), 3u);
  EXPECT_EQ(record->delayed[2].first, 2s);
  record->delayed[2].second();
  EXPECT_EQ(record->snapshot().back(), "navigate:main:" + std::string(login));
}

// The page's process ends or hangs: the shell loads the shown page again, gives way to the
// connecting page on the third end, and ends a process that stays unresponsive.
TEST_F(ReconnectShell, AnEndedPageIsLoadedAgainAndAHungOneIsEnded) {
  BackendHost& host = this->host();
  const std::string stopped = "quorvane://localhost/" + std::string(stopped_page);
  host.main_document_shown("main", login);
  for (int end = 1; end <= 2; ++end) {
    host.web_process_ended("main", ProcessEnd::crashed);
    record->drain_until([] { return true; });
    EXPECT_EQ(navigations().back(), "navigate:main:" + login) << end;
  }
  host.web_process_ended("main", ProcessEnd::out_of_memory);
  record->drain_until([] { return true; });
  EXPECT_EQ(navigations().back(), "navigate:main:" + stopped);
  const auto page = host.local_request("/" + std::string(stopped_page));
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("The page stopped. Starting it again\u2026"), std::string::npos);
  EXPECT_EQ(host.local_request("/")->body.find("The page stopped"), std::string::npos);
  EXPECT_TRUE(record->delayed.empty()) << "the back-off waits until the connecting page is shown";
  host.main_document_shown("main", stopped);
  ASSERT_EQ(record->delayed.size(), 1u);
  EXPECT_EQ(record->delayed[0].first, 2s);
  record->delayed[0].second();
  EXPECT_EQ(navigations().back(), "navigate:main:" + login);
  host.main_document_shown("main", login);

  // Back within the time-out: left alone. Unresponsive throughout: ended.
  host.web_process_responsive("main", false);
  host.web_process_responsive("main", true);
  host.web_process_responsive("main", false);
  ASSERT_EQ(record->delayed.size(), 3u);
  EXPECT_EQ(record->delayed[1].first, unresponsive_time_out);
  record->delayed[1].second();
  EXPECT_FALSE(record->snapshot().back().starts_with("end_web_process"));
  record->delayed[2].second();
  EXPECT_EQ(record->snapshot().back(), "end_web_process:main");
}

}  // namespace
}  // namespace quorvane::shell
