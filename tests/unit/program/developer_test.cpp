// --app-url: how the developer build reads it and what it does to the access rules.
#include <gtest/gtest.h>

#include "program/developer.hpp"

namespace quorvane {
namespace {

std::vector<std::string> line(std::initializer_list<std::string> rest) {
  std::vector<std::string> out{"quorvane"};
  out.insert(out.end(), rest);
  return out;
}

TEST(AppUrl, ReadsBothFormsAndRefusesWhatIsNotAnHttpAddress) {
  struct Case {
    std::vector<std::string> args;
    std::string origin;  // empty: no address; "!": refused
  };
  const Case cases[] = {
      {line({}), ""},
      {line({"--other"}), ""},
      {line({"--app-url", "http://localhost:5173/"}), "http://localhost:5173"},
      {line({"--app-url=https://dev.example:8443/login?x=1"}), "https://dev.example:8443"},
      {line({"--app-url", "HTTP://LocalHost/"}), "http://localhost"},
      {line({"--app-url", "http://localhost:80/"}), "http://localhost"},
      {line({"--app-url", "http://127.0.0.1:5173/"}), "!"},
      {line({"--app-url", "http://[::1]:5173/"}), "!"},
      {line({"--app-url"}), "!"},
      {line({"--app-url", "file:///etc/passwd"}), "!"},
      {line({"--app-url", "localhost:5173"}), "!"},
      {line({"--app-url", "javascript:alert(1)"}), "!"},
  };
  for (const auto& c : cases) {
    const auto url = find_app_url(c.args);
    const std::string shown = c.args.size() > 1 ? c.args.back() : "(none)";
    if (c.origin == "!") {
      EXPECT_FALSE(url) << shown;
    } else if (c.origin.empty()) {
      ASSERT_TRUE(url) << shown;
      EXPECT_FALSE(*url) << shown;
    } else {
      ASSERT_TRUE(url && *url) << shown << ": " << (url ? "" : url.error());
      EXPECT_EQ((*url)->origin, c.origin) << shown;
    }
  }
}

TEST(AppUrl, TheDevelopersOriginGetsTheApplicationHostsPermissionsAndNoOtherDoes) {
  auto context = create_context();
  ASSERT_TRUE(context) << context.error();
  const auto url = find_app_url(line({"--app-url", "http://localhost:5173/"}));
  ASSERT_TRUE(url && *url);
  const auto served = serve_from(*context, **url);
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(context->config.window("main")->url, "http://localhost:5173/");
  const auto admitted = [&](std::string_view command, std::string address) {
    return access::check(context->rules, command, "main", "main", access::RemoteOrigin{std::move(address)}).has_value();
  };
  for (const auto* command : {"print_job", "journal_append", "serial_open", "plugin:updater|hold", "plugin:app|version"}) {
    EXPECT_TRUE(admitted(command, "http://localhost:5173/sale")) << command;
    // The rules match host names on any port, as they do for the application host.
    EXPECT_TRUE(admitted(command, "http://localhost:5174/sale")) << command;
    EXPECT_FALSE(admitted(command, "https://localhost:5173/sale")) << command;
    EXPECT_FALSE(admitted(command, "http://localhost.evil.test:5173/sale")) << command;
    EXPECT_TRUE(admitted(command, "https://" + context->config.app_host + "/login")) << command;
  }
  EXPECT_FALSE(admitted("plugin:updater|check", "http://localhost:5173/"));
}

TEST(AppUrl, AnyOtherBuildLeavesTheApplicationWhereItIs) {
  auto context = create_context();
  ASSERT_TRUE(context);
  const std::string start = context->config.window("main")->url;
  take_app_url(*context, line({"--app-url", "http://localhost:5173/"}), false);
  EXPECT_EQ(context->config.window("main")->url, start);
  EXPECT_FALSE(access::check(context->rules, "print_job", "main", "main", access::RemoteOrigin{"http://localhost:5173/"}));
}

}  // namespace
}  // namespace quorvane
