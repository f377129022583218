// The offline rules, and the shell carrying out what its navigation watch decides.
#include "shell/reconnect.hpp"

#include <gtest/gtest.h>

#include "program/assembly.hpp"
#include "recording_backend.hpp"
#include "shell/navigation_guard.hpp"

namespace quorvane::shell {
namespace {

using namespace std::chrono_literals;
using testing::RecordingBackend;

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

  // The timer armed `index`-th is due; what it posts runs too.
  void fire(std::size_t index) {
    record->delayed.at(index).second();
    record->drain_until([] { return true; });
  }

  std::shared_ptr<RecordingBackend::Record> record = std::make_shared<RecordingBackend::Record>();
  BackendHost& host() { return *record->host; }

 private:
  std::optional<App> app_;
};

TEST_F(ReconnectShell, TheShellShowsTheConnectingPageAndRetriesTheTarget) {
  BackendHost& host = this->host();

  EXPECT_FALSE(host.engine_event("main", engine::Failed{login, LoadFailure::cancelled}));
  EXPECT_TRUE(host.engine_event("main", engine::Failed{login, LoadFailure::connection_refused}));
  record->drain_until([] { return true; });
  EXPECT_EQ(navigations(), (std::vector<std::string>{"navigate:main:quorvane://localhost/"}));
  host.engine_event("main", engine::Committed{"quorvane://localhost/"});
  ASSERT_EQ(record->delayed.size(), 1u);
  EXPECT_EQ(record->delayed[0].first, 2s);
  fire(0);
  EXPECT_EQ(navigations().back(), "navigate:main:" + std::string(login));

  // The retry failed again; then the network came back before the 4 s were up.
  EXPECT_TRUE(host.engine_event("main", engine::Failed{login, LoadFailure::connection_refused}));
  ASSERT_EQ(record->delayed.size(), 2u);
  EXPECT_EQ(record->delayed[1].first, 4s);
  host.network_changed(false);
  host.network_changed(true);
  record->drain_until([] { return true; });
  EXPECT_EQ(navigations().size(), 3u);
  fire(1);  // the replaced wait does nothing
  EXPECT_EQ(navigations().size(), 3u);

  // That attempt ended in a failure of another kind: still offline, so the engine's error page
  // stays out (it would pass for the application) and the retries go on.
  EXPECT_TRUE(host.engine_event("main", engine::Failed{login, LoadFailure::other}));
  ASSERT_EQ(record->delayed.size(), 3u);
  fire(2);
  EXPECT_EQ(navigations().back(), "navigate:main:" + std::string(login));

  host.engine_event("main", engine::Committed{login});
  EXPECT_FALSE(host.engine_event("main", engine::Failed{login, LoadFailure::other}));
}

// A server that takes the connection and never answers: after the time-out the window shows the
// connecting page and tries again; a load that arrives in time is left alone.
TEST_F(ReconnectShell, TheShellTimesOutALoadThatNeverAnswers) {
  BackendHost& host = this->host();

  host.engine_event("main", engine::Started{login});
  host.engine_event("main", engine::Committed{login});
  ASSERT_EQ(record->delayed.size(), 1u);
  EXPECT_EQ(record->delayed[0].first, main_document_time_out);
  fire(0);
  record->drain_until([] { return true; });
  EXPECT_EQ(navigations().size(), 0u);
  EXPECT_EQ(record->delayed.size(), 1u);

  host.engine_event("main", engine::Started{login});
  ASSERT_EQ(record->delayed.size(), 2u);
  fire(1);
  record->drain_until([] { return true; });
  EXPECT_EQ(record->snapshot().back(), "navigate:main:quorvane://localhost/");
  ASSERT_EQ(record->delayed.size(), 3u);
  EXPECT_EQ(record->delayed[2].first, 2s);
  fire(2);
  EXPECT_EQ(record->snapshot().back(), "navigate:main:" + std::string(login));
}

// The page's process ends or hangs: the shell loads the shown page again, gives way to the
// connecting page on the third end, and ends a process that stays unresponsive.
TEST_F(ReconnectShell, AnEndedPageIsLoadedAgainAndAHungOneIsEnded) {
  BackendHost& host = this->host();
  const std::string stopped = "quorvane://localhost/" + std::string(stopped_page);
  host.engine_event("main", engine::Committed{login});
  for (int end = 1; end <= 2; ++end) {
    host.engine_event("main", engine::ProcessEnded{ProcessEnd::crashed});
    record->drain_until([] { return true; });
    EXPECT_EQ(navigations().back(), "navigate:main:" + login) << end;
  }
  host.engine_event("main", engine::ProcessEnded{ProcessEnd::out_of_memory});
  record->drain_until([] { return true; });
  EXPECT_EQ(navigations().back(), "navigate:main:" + stopped);
  const auto page = host.local_request("/" + std::string(stopped_page));
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("The page stopped. Starting it again\u2026"), std::string::npos);
  EXPECT_EQ(host.local_request("/")->body.find("The page stopped"), std::string::npos);
  EXPECT_TRUE(record->delayed.empty()) << "the back-off waits until the connecting page is shown";
  host.engine_event("main", engine::Committed{stopped});
  ASSERT_EQ(record->delayed.size(), 1u);
  EXPECT_EQ(record->delayed[0].first, 2s);
  fire(0);
  EXPECT_EQ(navigations().back(), "navigate:main:" + login);
  host.engine_event("main", engine::Committed{login});

  // Back within the time-out: left alone. Unresponsive throughout: ended.
  host.engine_event("main", engine::ResponsiveChanged{false});
  host.engine_event("main", engine::ResponsiveChanged{true});
  host.engine_event("main", engine::ResponsiveChanged{false});
  ASSERT_EQ(record->delayed.size(), 3u);
  EXPECT_EQ(record->delayed[1].first, unresponsive_time_out);
  fire(1);
  EXPECT_FALSE(record->snapshot().back().starts_with("end_web_process"));
  fire(2);
  EXPECT_EQ(record->snapshot().back(), "end_web_process:main");
}

}  // namespace
}  // namespace quorvane::shell
