// Which requests for a new window open the user's browser: a web address the user asked for in the
// top document of a page the access rules name; nothing else.
#include <gtest/gtest.h>

#include "shell/browser_request.hpp"

namespace quorvane::shell {
namespace {

TEST(BrowserRequest, OnlyAUsersRequestFromTheTopDocumentOfANamedPageOpens) {
  const auto rules = access::built_in_rules(QUORVANE_TEST_APP_HOST, QUORVANE_TEST_VENDOR_DOMAIN);
  ASSERT_TRUE(rules) << rules.error();
  const access::Origin app = access::RemoteOrigin{"https://" + std::string(QUORVANE_TEST_APP_HOST) + "/sales"};
  const access::Origin foreign = access::RemoteOrigin{"https://ads.example.test/banner"};
  const std::string help = "https://help.example.test/manual";
  struct Case {
    const char* what;
    BrowserRequest request;
    const char* window;
    bool opens;
  };
  const Case cases[] = {
      {"a click in the application", {help, true, true, app}, "main", true},
      {"a click on the local page", {"HTTP://example.test/", true, true, access::LocalOrigin{}}, "main", true},
      {"a script without a click", {help, false, true, app}, "main", false},
      {"a click inside a frame", {help, true, false, app}, "main", false},
      {"a foreign top document", {help, true, true, foreign}, "main", false},
      {"a document being replaced", {help, true, true, access::RemoteOrigin{""}}, "main", false},
      {"a window the rules do not name", {help, true, true, app}, "other", false},
      {"not a web address", {"file:///etc/passwd", true, true, app}, "main", false},
      {"a scheme alone", {"https://", true, true, app}, "main", false},
  };
  for (const auto& c : cases) {
    const auto checked = check_browser_request(*rules, c.window, c.request);
    EXPECT_EQ(checked.has_value(), c.opens) << c.what;
    if (!c.opens && !checked) {
      EXPECT_FALSE(checked.error().empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace quorvane::shell
