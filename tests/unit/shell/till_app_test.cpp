#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "context.hpp"
#include "recording_backend.hpp"
#include "shell/shell.hpp"

namespace quorvane::shell {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RecordingBackend;

std::string pin_hash_of(std::string_view pin) {
  EXPECT_GE(sodium_init(), 0);
  char out[crypto_pwhash_STRBYTES];
  EXPECT_EQ(crypto_pwhash_str(out, pin.data(), pin.size(), crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN), 0);
  return out;
}

// The application on the recording shell with the given till settings, its loop run once.
struct Till {
  std::shared_ptr<RecordingBackend::Record> record = std::make_shared<RecordingBackend::Record>();
  std::optional<App> app;

  explicit Till(config::TillSettings till) {
    auto context = create_context();
    EXPECT_TRUE(context);
    context->till = std::move(till);
    auto built = Builder().build(std::move(*context), {"quorvane"}, std::make_unique<RecordingBackend>(record));
    EXPECT_TRUE(built) << (built ? "" : built.error());
    app = std::move(*built);
    app->run_loop();
  }
  std::string start() const { return record->made.at(0).url; }
  std::string host_of_start() const {
    const auto s = start().substr(8);
    return s.substr(0, s.find('/'));
  }
  std::vector<std::string> calls() {
    record->drain_until([] { return false; }, std::chrono::milliseconds(20));
    return record->snapshot();
  }
};

TEST(TillApp, TheWindowIsMadeFullScreenWithoutDropsOnlyInTillMode) {
  Till on({true, {}, std::nullopt});
  ASSERT_EQ(on.record->made.size(), 1u);
  EXPECT_TRUE(on.record->made[0].till_mode);
  EXPECT_TRUE(on.record->made[0].fullscreen);
  EXPECT_FALSE(on.record->made[0].maximized);
  EXPECT_FALSE(on.record->made[0].drag_drop_enabled);
  Till off({false, {}, std::nullopt});
  EXPECT_FALSE(off.record->made.at(0).till_mode);
  EXPECT_FALSE(off.record->made.at(0).fullscreen);
}

TEST(TillApp, AForeignSiteShowsTheBlockedPageNamingItAndLeadingBack) {
  Till till({true, {"https://login.example.com"}, std::nullopt});
  auto* host = till.record->host;
  EXPECT_EQ(host->top_navigation("main", "https://login.example.com/authorize").verdict, TopNavigation::allow);
  EXPECT_EQ(host->top_navigation("main", "https://" + till.host_of_start() + "/till").verdict, TopNavigation::allow);
  const auto answer = host->top_navigation("main", "https://evil.test:8443/elsewhere?x=1");
  EXPECT_EQ(answer.verdict, TopNavigation::block);
  EXPECT_EQ(answer.shown, "quorvane://localhost/blocked/evil.test:8443");
  EXPECT_THAT(till.calls(), Contains("navigate:main:quorvane://localhost/blocked/evil.test:8443"));

  const auto page = host->local_request("/blocked/evil.test:8443");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime_type, "text/html");
  EXPECT_THAT(page->body, HasSubstr(">evil.test:8443<"));
  EXPECT_THAT(page->body, HasSubstr("href=\"" + till.start() + "\""));
  EXPECT_THAT(page->body, HasSubstr("Back to the shop"));
  EXPECT_THAT(page->body, Not(HasSubstr("{host}")));
  // A path that names no host is no blocked page.
  EXPECT_THAT(host->local_request("/blocked/%3Cscript%3E")->body, Not(HasSubstr("Back to the shop")));
}

TEST(TillApp, NewWindowsStayInTheTillOrAreRefused) {
  Till till({true, {"https://login.example.com"}, std::nullopt});
  auto* host = till.record->host;
  const auto origin = access::Origin(access::RemoteOrigin{till.start()});
  EXPECT_FALSE(host->opens_in_browser("main", {"https://evil.test/", true, true, origin}));
  EXPECT_FALSE(host->opens_in_browser("main", {"https://login.example.com/help", true, true, origin}));
  const auto calls = till.calls();
  EXPECT_THAT(calls, Contains("navigate:main:https://login.example.com/help"));
  EXPECT_THAT(calls, Not(Contains("navigate:main:https://evil.test/")));
}

TEST(TillApp, ClosingAsksForThePinOnlyWhenOneIsSet) {
  Till without({true, {}, std::nullopt});
  EXPECT_TRUE(without.record->host->window_may_close("main"));
  Till off({false, {}, pin_hash_of("2468")});
  EXPECT_TRUE(off.record->host->window_may_close("main"));

  Till till({true, {}, pin_hash_of("2468")});
  EXPECT_FALSE(till.record->host->window_may_close("main"));
  EXPECT_THAT(till.calls(), Contains("ask_exit_pin:main"));
  auto gate = till.record->pin_gate;
  ASSERT_TRUE(gate);
  EXPECT_THAT(till.calls(), Not(Contains("request_exit:0")));
  EXPECT_EQ(gate->submit("2468", ExitPinGate::Clock::now()), ExitPinGate::Outcome::accepted);
  till.record->pin_accepted();
  EXPECT_THAT(till.calls(), Contains("request_exit:0"));
  // A second close uses the same gate: closing the dialog never resets the wrong tries.
  EXPECT_FALSE(till.record->host->window_may_close("main"));
  EXPECT_EQ(till.record->pin_gate, gate);
}

TEST(TillApp, TheTraysQuitWaitsForThePinInTillModeOnly) {
  for (const bool on : {false, true}) {
    Till till({on, {}, pin_hash_of("2468")});
    bool quit = false;
    till.app->after_exit_pin([&quit] { quit = true; });
    EXPECT_EQ(quit, !on) << on;
    if (!on) continue;
    EXPECT_THAT(till.calls(), Contains("ask_exit_pin:main"));
    ASSERT_TRUE(till.record->pin_accepted);
    till.record->pin_accepted();
    EXPECT_TRUE(quit);
  }
}

}  // namespace
}  // namespace quorvane::shell
