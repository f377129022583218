#include <gtest/gtest.h>

#include "shell/till_mode.hpp"

namespace quorvane::shell {
namespace {

TillRules rules(bool on) {
  return {config::TillSettings{on, {"https://login.example.com", "https://sso.example.net:8444"}, std::nullopt},
          Home{"https://pos.quorvane.app/login", "pos.quorvane.app", "quorvane.app"}, "quorvane://localhost/"};
}

TEST(TillMode, TopNavigationsOnAndOff) {
  struct Case {
    const char* address;
    TopNavigation on, off;
  };
  using enum TopNavigation;
  for (const auto& c : std::vector<Case>{
           {"https://pos.quorvane.app/till", allow, allow},
           {"https://shop.quorvane.app/", allow, allow},
           {"https://deep.shop.quorvane.app:8443/x", allow, allow},
           {"https://quorvane.app.evil.test/", block, allow},
           {"https://evilquorvane.app/", block, allow},
           {"http://pos.quorvane.app/till", block, allow},
           {"https://login.example.com/authorize?x=1", allow, allow},
           {"https://LOGIN.example.com:443/cb", allow, allow},
           {"https://login.example.com:444/", block, allow},
           {"https://sso.example.net:8444/", allow, allow},
           {"https://sso.example.net/", block, allow},
           {"https://login.example.com@evil.test/", block, allow},
           {"https://evil.test/?https://login.example.com", block, allow},
           {"quorvane://localhost/blocked/evil.test", allow, allow},
           {"about:blank", allow, allow},
           {"file:///etc/passwd", refuse, refuse},
           {"FILE:///home/till/receipt.pdf", refuse, refuse},
           {"data:text/html,<h1>hi</h1>", refuse, allow},
           {"javascript:alert(1)", refuse, allow},
           {"blob:https://evil.test/1", refuse, allow},
       }) {
    EXPECT_EQ(judge_top_navigation(rules(true), c.address), c.on) << c.address;
    EXPECT_EQ(judge_top_navigation(rules(false), c.address), c.off) << c.address;
  }
}

TEST(TillMode, BlockedPageNamesTheHostOnlyAndReadsItBack) {
  EXPECT_EQ(blocked_page_address("quorvane://localhost/", "https://user:pw@Evil.Test:8443/a?b#c"),
            "quorvane://localhost/blocked/evil.test:8443");
  EXPECT_EQ(blocked_page_address("quorvane://localhost/", "https://evil.test/"), "quorvane://localhost/blocked/evil.test");
  EXPECT_EQ(blocked_host("/blocked/evil.test:8443"), "evil.test:8443");
  EXPECT_EQ(blocked_host("blocked/evil.test"), "evil.test");
  // Anything that is not a host never reaches the page's text.
  EXPECT_EQ(blocked_host("/blocked/"), std::nullopt);
  EXPECT_EQ(blocked_host("/blocked/<script>"), std::nullopt);
  EXPECT_EQ(blocked_host("/blocked/a%20b"), std::nullopt);
  EXPECT_EQ(blocked_host("/index.html"), std::nullopt);
}

TEST(TillMode, KeysKeptFromTheEngine) {
  struct Case {
    KeyChord chord;
    bool swallowed;
  };
  for (const auto& c : std::vector<Case>{
           {{"F12"}, true},
           {{"F7"}, true},
           {{"I", true, true}, true},
           {{"J", true, true}, true},
           {{"C", true, true}, true},
           {{"C", true}, false},  // copy
           {{"V", true}, false},  // paste
           {{"X", true}, false},  // cut
           {{"I", true}, false},
           {{"Plus", true}, true},
           {{"Plus", true, true}, true},
           {{"Minus", true}, true},
           {{"Equal", true}, true},
           {{"0", true}, true},
           {{"0"}, false},
           {{"Plus"}, false},
           {{"Left", false, false, true}, true},
           {{"Right", false, false, true}, true},
           {{"Home", false, false, true}, true},
           {{"Left"}, false},
           {{"Back"}, true},
           {{"P", true}, false},  // the page's own print, if it has one
           {{"F5"}, false},
           {{"Return"}, false},
       }) {
    EXPECT_EQ(till_swallows_key(c.chord), c.swallowed)
        << c.chord.key << " ctrl " << c.chord.ctrl << " shift " << c.chord.shift << " alt " << c.chord.alt;
  }
}

}  // namespace
}  // namespace quorvane::shell
