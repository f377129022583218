#include "shell/win32/page_bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

namespace quorvane::shell::win32 {
namespace {

TEST(PageBridge, OnlyTheLocalHostItselfIsTheLocalOrigin) {
  struct Case {
    const char* source;
    bool local;
  };
  const Case cases[] = {
      {"http://quorvane.localhost/", true},
      {"http://quorvane.localhost", true},
      {"http://quorvane.localhost/index.html?x=1#y", true},
      {"http://quorvane.localhost?q", true},
      {"http://quorvane.localhost.example.com/", false},
      {"http://quorvane.localhost:8080/", false},
      {"http://quorvane.localhost@evil.example/", false},
      {"https://quorvane.localhost/", false},
      {"http://other.localhost/", false},
      {"https://app.example.com/login", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto origin = classify_source(c.source);
    EXPECT_EQ(std::holds_alternative<access::LocalOrigin>(origin), c.local) << c.source;
    if (!c.local) {
      EXPECT_EQ(std::get<access::RemoteOrigin>(origin).url, c.source);
    }
  }
}

TEST(PageBridge, LocalPathDropsQueryAndFragment) {
  EXPECT_EQ(local_path("http://quorvane.localhost/"), "/");
  EXPECT_EQ(local_path("http://quorvane.localhost"), "/");
  EXPECT_EQ(local_path("http://quorvane.localhost/index.html"), "/index.html");
  EXPECT_EQ(local_path("http://quorvane.localhost/a/b.css?v=2#top"), "/a/b.css");
  EXPECT_EQ(local_path("http://quorvane.localhost#frag"), "/");
}

TEST(PageBridge, OnlyWebAddressesOpenInTheBrowser) {
  struct Case {
    std::string_view url;
    bool opens;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"https://help.quorvane.app/manual?x=1#y", true},
           {"http://example.com/", true},
           {"HTTPS://EXAMPLE.COM/", true},
           {"https://", false},
           {"mailto:till@example.com", false},
           {"javascript:alert(1)", false},
           {"file:///C:/Windows/win.ini", false},
           {"about:blank", false},
           {"data:text/html,x", false},
           {"ftp://example.com/x", false},
           {"httpx://example.com/", false},
           {" https://example.com/", false},
           {"https://example.com/\" -flag \"x", false},
           {"https://example.com/\u00e9", false},
           {"https://example.com/a\tb", false},
       }) {
    EXPECT_EQ(opens_in_browser(c.url), c.opens) << c.url;
  }
}

TEST(PageBridge, APostedMessageIsADocumentsHelloOrACallMarkedWithItsCode) {
  const std::string code = "0123456789abcdef0123456789ABCDEF";
  const struct {
    std::string posted;
    std::optional<PostedMessage> read;
  } cases[] = {
      {"\x01" + code, PostedMessage{true, code, ""}},
      {code + "\x01{\"id\":1}", PostedMessage{false, code, "{\"id\":1}"}},
      {code + "\x01", PostedMessage{false, code, ""}},
      {code + "\x01" "a" "\x01" "b", PostedMessage{false, code, "a" "\x01" "b"}},
      {"{\"id\":1}", std::nullopt},                  // a call without a code: a page of its own making
      {"\x01" + code.substr(1), std::nullopt},        // a code of the wrong length
      {"\x01" + code + "x", std::nullopt},
      {code.substr(0, 31) + "g\x01{}", std::nullopt},  // not hexadecimal
      {"", std::nullopt},
      {"\x01", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = read_posted(c.posted);
    ASSERT_EQ(read.has_value(), c.read.has_value()) << c.posted;
    if (!read) continue;
    EXPECT_EQ(read->hello, c.read->hello) << c.posted;
    EXPECT_EQ(read->code, c.read->code) << c.posted;
    EXPECT_EQ(read->text, c.read->text) << c.posted;
  }
}

TEST(PageBridge, TransportIsOneExpressionOverChromeWebview) {
  const std::string transport = transport_expression();
  // It is spliced into "return (" ... ");", so it must be a single parenthesised expression.
  ASSERT_FALSE(transport.empty());
  EXPECT_EQ(transport.front(), '(');
  EXPECT_EQ(transport.back(), ')');
  EXPECT_EQ(transport.find(';', transport.rfind('}')), std::string::npos);
  EXPECT_NE(transport.find("window.chrome.webview"), std::string::npos);
  EXPECT_NE(transport.find("window === window.top"), std::string::npos);
  EXPECT_EQ(std::count(transport.begin(), transport.end(), '('), std::count(transport.begin(), transport.end(), ')'));
  EXPECT_EQ(std::count(transport.begin(), transport.end(), '{'), std::count(transport.begin(), transport.end(), '}'));
}

}  // namespace
}  // namespace quorvane::shell::win32
