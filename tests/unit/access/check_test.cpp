#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "access/access.hpp"
#include "context.hpp"

namespace quorvane::access {
namespace {

constexpr const char* app_host = "pos.quorvane.app";
constexpr const char* vendor = "quorvane.app";

const Rules& rules() {
  static const Rules r = *built_in_rules(app_host, vendor);
  return r;
}

bool admitted(std::string_view command, const Origin& origin, std::string_view window = "main",
              std::string_view webview = "main") {
  return check(rules(), command, window, webview, origin).has_value();
}

Origin remote_origin(std::string url) { return RemoteOrigin{std::move(url)}; }

struct AccessCase {
  const char* address;
  bool admitted;
};

// Every address is tried with a printing command and with a page-API operation: the rules grant
// both the same origins.
TEST(AccessCheck, RemoteAddresses) {
  const AccessCase cases[] = {
      {"https://pos.quorvane.app/login", true},
      {"https://pos.quorvane.app", true},
      {"https://pos.quorvane.app/", true},
      {"https://pos.quorvane.app/sales/42?till=3#receipt", true},
      {"https://pos.quorvane.app:8443/login", true},
      {"HTTPS://POS.QUORVANE.APP/Login", true},
      {"https://user:secret@pos.quorvane.app/", true},
      {"https://pos%2equorvane.app/", true},
      {"https://shop.quorvane.app/", true},
      {"https://a.b.c.quorvane.app/x", true},
      {"https:\\\\pos.quorvane.app\\login", true},
      {"\thttps://pos.quorvane.app/\n", true},
      {"http://pos.quorvane.app/login", false},
      {"wss://pos.quorvane.app/", false},
      {"https://quorvane.app/", false},
      {"https://.quorvane.app/", false},
      {"https://evil.test/", false},
      {"https://pos.quorvane.app.evil.test/", false},
      {"https://xquorvane.app/", false},
      {"https://pos-quorvane.app/", false},
      {"https://quorvane.app.evil.test/", false},
      {"https://pos.quorvane.app./", false},
      {"https://pos.quorvane.app@evil.test/", false},
      {"https://evil.test\\@pos.quorvane.app/", false},
      {"https://evil.test/https://pos.quorvane.app/", false},
      {"https://evil.test?https://pos.quorvane.app", false},
      {"https://pos.quorvane.app\n.evil.test/", false},
      {"https://evil.test%2f.pos.quorvane.app/", false},
      {"https://evil.test%00.quorvane.app/", false},
      {"https://127.0.0.1/", false},
      {"https://[::1]/", false},
      {"data:text/html,https://pos.quorvane.app/", false},
      {"blob:https://pos.quorvane.app/6e2b1c", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"file:///pos.quorvane.app/index.html", false},
      {"javascript:0//pos.quorvane.app", false},
      {"pos.quorvane.app/login", false},
      {"//pos.quorvane.app/login", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    for (auto command : {"list_printers", "print_raw", "print_pdf", "print_job", "printer_status", "job_status",
                         "device_status", "plugin:window|title"})
      EXPECT_EQ(admitted(command, remote_origin(c.address)), c.admitted) << command;
  }
}

const std::vector<std::string> device_commands{"serial_ports", "serial_request", "serial_forget", "serial_open", "serial_write",
                                               "serial_ack", "serial_signals", "serial_get_signals", "serial_close",
                                               "scale_read",
                                               "net_connect", "net_send", "net_ack", "net_close"};
bool is_device_command(const std::string& name) {
  return std::ranges::find(device_commands, name) != device_commands.end();
}

TEST(AccessCheck, LocalPageHasTheDefaultOperationsAndPrinting) {
  for (const auto& name : rules().commands())
    EXPECT_EQ(admitted(name, LocalOrigin{}), !name.starts_with("plugin:updater|") && !name.starts_with("journal_") &&
                                                 !is_device_command(name))
        << name;
  EXPECT_EQ(rules().commands().size(), 121u);
}

TEST(AccessCheck, OnlyTheHostedApplicationReachesTheCountersDevices) {
  for (const auto& command : device_commands) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(admitted(command, remote_origin("https://pos.quorvane.app/login")));
    EXPECT_TRUE(admitted(command, remote_origin("https://deli.shop.quorvane.app/")));
    EXPECT_FALSE(admitted(command, LocalOrigin{}));
    EXPECT_FALSE(admitted(command, remote_origin("https://quorvane.app/")));
    EXPECT_FALSE(admitted(command, remote_origin("https://evil.test/")));
    EXPECT_FALSE(admitted(command, remote_origin("http://pos.quorvane.app/")));
    EXPECT_FALSE(admitted(command, remote_origin("https://pos.quorvane.app/"), "other", "main"));
  }
  EXPECT_FALSE(admitted("serial_Open", remote_origin("https://pos.quorvane.app/")));
}

TEST(AccessCheck, OnlyTheHostedApplicationMayHoldAnUpdateBack) {
  for (auto command : {"plugin:updater|hold", "plugin:updater|release", "plugin:updater|status",
                       "plugin:updater|install_now"}) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(admitted(command, remote_origin("https://pos.quorvane.app/login")));
    EXPECT_TRUE(admitted(command, remote_origin("https://shop.quorvane.app/")));
    EXPECT_FALSE(admitted(command, LocalOrigin{}));
    EXPECT_FALSE(admitted(command, remote_origin("https://quorvane.app/")));
    EXPECT_FALSE(admitted(command, remote_origin("http://pos.quorvane.app/")));
    EXPECT_FALSE(admitted(command, remote_origin("https://pos.quorvane.app/"), "other", "main"));
  }
}

// The journal keeps the hosted application's sales: the local page and other origins are refused.
TEST(AccessCheck, OnlyTheHostedApplicationReachesTheJournal) {
  for (auto command : {"journal_append", "journal_pending", "journal_ack", "journal_stats"}) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(admitted(command, remote_origin("https://pos.quorvane.app/till")));
    EXPECT_TRUE(admitted(command, remote_origin("https://shop.quorvane.app/")));
    EXPECT_FALSE(admitted(command, LocalOrigin{}));
    EXPECT_FALSE(admitted(command, remote_origin("https://evil.test/")));
    EXPECT_FALSE(admitted(command, remote_origin("http://pos.quorvane.app/")));
    EXPECT_FALSE(admitted(command, remote_origin("https://pos.quorvane.app/"), "other", "main"));
  }
}

// Records are kept per origin: the page's path, query and user never split one origin's journal,
// and a port, scheme or host always does.
TEST(OriginName, IsSchemeHostAndPort) {
  const struct {
    const char* page;
    const char* name;
  } cases[] = {
      {"https://pos.quorvane.app/login?x=1#y", "https://pos.quorvane.app"},
      {"HTTPS://POS.quorvane.APP:443/a", "https://pos.quorvane.app"},
      {"https://user:pw@pos.quorvane.app:8443/", "https://pos.quorvane.app:8443"},
      {"https://[::1]:9/", "https://[::1]:9"},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_name(remote_origin(c.page)), c.name) << c.page;
  EXPECT_EQ(origin_name(LocalOrigin{}), "local");
}

TEST(AccessCheck, CommandsOutsideTheGrantsAreRefused) {
  for (auto command : {"plugin:updater|check", "plugin:updater|download_and_install", "plugin:window|set_title",
                       "plugin:window|close", "plugin:window|create", "plugin:webview|create_webview", "foo",
                       "List_printers", "list_printers ", " print_raw", "plugin:window|title ", ""}) {
    SCOPED_TRACE(command);
    EXPECT_FALSE(admitted(command, LocalOrigin{}));
    EXPECT_FALSE(admitted(command, remote_origin("https://pos.quorvane.app/login")));
  }
  EXPECT_EQ(refusal_text("foo"), "Command foo not allowed by ACL");
  EXPECT_EQ(refusal_text("plugin:updater|check"), "Command plugin:updater|check not allowed by ACL");
}

TEST(AccessCheck, OnlyTheMainWindowWhateverTheWebView) {
  const struct {
    const char* window;
    const char* webview;
    bool admitted;
  } cases[] = {
      {"main", "main", true},       {"main", "other", true},  {"main", "", true},
      {"other", "main", false},     {"Main", "main", false},  {"main2", "main", false},
      {"", "main", false},          {"mai", "main", false},   {"main ", "main", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + "/" + c.webview);
    EXPECT_EQ(admitted("print_raw", remote_origin("https://pos.quorvane.app/"), c.window, c.webview), c.admitted);
    EXPECT_EQ(admitted("plugin:window|title", LocalOrigin{}, c.window, c.webview), c.admitted);
  }
}

TEST(AccessCheck, AdmittedCallCarriesItsMatchingEntries) {
  const auto app = check(rules(), "print_pdf", "main", "main", remote_origin("https://pos.quorvane.app/login"));
  ASSERT_TRUE(app);
  ASSERT_EQ(app->size(), 2u);  // the app host pattern and the vendor wildcard both match
  EXPECT_EQ((*app)[0].remote_pattern, "https://pos.quorvane.app");
  EXPECT_EQ((*app)[1].remote_pattern, "https://*.quorvane.app");

  const auto local = check(rules(), "plugin:app|version", "main", "main", LocalOrigin{});
  ASSERT_TRUE(local);
  ASSERT_EQ(local->size(), 2u);  // one from each capability
  EXPECT_TRUE((*local)[0].local && (*local)[1].local);
}

TEST(AccessCheck, DeniedCommandsWinOverGrants) {
  Definitions d = built_in_definitions();
  auto caps = built_in_capabilities(app_host, vendor);
  caps.push_back({"no-updates-from-app", {"*"}, {}, false, {"https://pos.quorvane.app"},
                  {"updater:default", "updater:deny-check"}});
  const auto r = Rules::resolve(std::move(d), caps);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(check(*r, "plugin:updater|check", "main", "main", remote_origin("https://pos.quorvane.app/")));
  EXPECT_TRUE(check(*r, "plugin:updater|download", "other", "x", remote_origin("https://pos.quorvane.app/")));
  EXPECT_FALSE(check(*r, "plugin:updater|download", "other", "x", remote_origin("https://shop.quorvane.app/")));
}

TEST(WindowGlob, MatchesTheWholeLabel) {
  const struct {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {
      {"main", "main", true},     {"main", "main2", false},   {"main", "xmain", false},
      {"*", "", true},            {"*", "anything", true},    {"main*", "main", true},
      {"main*", "main-2", true},  {"*-2", "main-2", true},    {"*-2", "main-3", false},
      {"m?in", "main", true},     {"m?in", "mn", false},      {"?", "\xc3\xa9", true},
      {"?", "", false},           {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false},
      {"[m]ain", "main", false},  {"", "", true},             {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
}

TEST(OriginOf, ComparesParsedOriginsNotPrefixes) {
  const struct {
    const char* page;
    const char* local_origin;
    bool local;
  } cases[] = {
      {"http://quorvane.localhost/", "http://quorvane.localhost/", true},
      {"http://quorvane.localhost/deep/page.html?x#y", "http://quorvane.localhost/", true},
      {"HTTP://Quorvane.LocalHost", "http://quorvane.localhost/", true},
      {"http://quorvane.localhost.evil.test/", "http://quorvane.localhost/", false},
      {"http://quorvane.localhost:8080/", "http://quorvane.localhost/", false},
      {"https://quorvane.localhost/", "http://quorvane.localhost/", false},
      {"http://evil.test/http://quorvane.localhost/", "http://quorvane.localhost/", false},
      {"quorvane://localhost/index.html", "quorvane://localhost/", true},
      {"quorvane://localhost.evil/index.html", "quorvane://localhost/", false},
      {"about:blank", "http://quorvane.localhost/", false},
      {"", "http://quorvane.localhost/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const auto origin = origin_of(c.page, c.local_origin);
    EXPECT_EQ(std::holds_alternative<LocalOrigin>(origin), c.local);
    if (!c.local) {
      EXPECT_EQ(std::get<RemoteOrigin>(origin).url, c.page);
    }
  }
}

// A document's address changes within its origin only (history.pushState, fragments); a message
// whose sender has another origin comes from a document that is no longer shown.
TEST(SameOrigin, ComparesSchemeHostAndPortAndLetsHostlessAddressesMatchOnlyThemselves) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://pos.quorvane.test:8443/login", "https://pos.quorvane.test:8443/till/checkout?x=1#y", true},
      {"https://POS.quorvane.test/", "https://pos.quorvane.test:443/other", true},
      {"https://pos.quorvane.test:8443/", "https://pos.quorvane.test/", false},
      {"https://pos.quorvane.test/", "http://pos.quorvane.test/", false},
      {"https://pos.quorvane.test/", "https://pos.quorvane.test.evil.test/", false},
      {"https://evil.test/https://pos.quorvane.test/", "https://pos.quorvane.test/", false},
      {"about:blank", "about:blank", true},
      {"data:text/html,a", "data:text/html,a", true},
      {"data:text/html,a", "data:text/html,b", false},
      {"about:blank", "https://pos.quorvane.test/", false},
      // A host this reader refuses (non-ASCII) is compared as written: only the same address matches.
      {"https://b\xc3\xbc" "cher.test/a", "https://b\xc3\xbc" "cher.test/b", false},
      {"https://b\xc3\xbc" "cher.test/a", "https://b\xc3\xbc" "cher.test/a", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(same_origin(c.b, c.a), c.same) << c.b << " " << c.a;
  }
}

TEST(BuiltInContext, CarriesTheRulesForThisBuildsHosts) {
  const auto context = create_context();
  ASSERT_TRUE(context) << context.error();
  const auto& c = context->config;
  EXPECT_TRUE(check(context->rules, "list_printers", "main", "main", RemoteOrigin{"https://" + c.app_host + "/login"}));
  EXPECT_FALSE(check(context->rules, "list_printers", "main", "main", RemoteOrigin{"http://" + c.app_host + "/login"}));
  EXPECT_FALSE(check(context->rules, "list_printers", "main", "main", RemoteOrigin{"https://" + c.vendor_domain + "/"}));
  const auto entries = context->rules.entries("list_printers");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].remote_pattern, "https://" + c.app_host);
  EXPECT_EQ(entries[2].remote_pattern, "https://*." + c.vendor_domain);
}

}  // namespace
}  // namespace quorvane::access
