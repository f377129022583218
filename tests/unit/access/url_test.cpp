#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "access/url.hpp"

namespace quorvane::access {
namespace {

struct Case {
  const char* input;
  bool ok;
  const char* scheme = "";
  HostKind kind = HostKind::none;
  const char* host = "";
  std::optional<std::uint16_t> port = std::nullopt;
};

TEST(ParseUrl, ReadsWhatAWhatwgParserReads) {
  const Case cases[] = {
      {"https://pos.quorvane.app/login", true, "https", HostKind::domain, "pos.quorvane.app"},
      {"HTTPS://POS.Quorvane.APP", true, "https", HostKind::domain, "pos.quorvane.app"},
      {"https://pos.quorvane.app:8443/x?y#z", true, "https", HostKind::domain, "pos.quorvane.app", 8443},
      {"https://pos.quorvane.app:443/", true, "https", HostKind::domain, "pos.quorvane.app"},
      {"https://pos.quorvane.app:/", true, "https", HostKind::domain, "pos.quorvane.app"},
      {"https://pos.quorvane.app:00080/", true, "https", HostKind::domain, "pos.quorvane.app", 80},
      {"  \x01https://pos.quorvane.app/ \x1f", true, "https", HostKind::domain, "pos.quorvane.app"},
      // userinfo: the last "@" before the path ends it
      {"https://pos.quorvane.app@evil.test/", true, "https", HostKind::domain, "evil.test"},
      {"https://a@b@evil.test/", true, "https", HostKind::domain, "evil.test"},
      {"https://user:pw@pos.quorvane.app/", true, "https", HostKind::domain, "pos.quorvane.app"},
      {"https://evil.test/@pos.quorvane.app/", true, "https", HostKind::domain, "evil.test"},
      {"https://evil.test?@pos.quorvane.app/", true, "https", HostKind::domain, "evil.test"},
      {"https://evil.test#@pos.quorvane.app/", true, "https", HostKind::domain, "evil.test"},
      // backslashes are slashes in special schemes
      {"https://evil.test\\@pos.quorvane.app/", true, "https", HostKind::domain, "evil.test"},
      {"https:\\\\pos.quorvane.app\\x", true, "https", HostKind::domain, "pos.quorvane.app"},
      {"https:pos.quorvane.app", true, "https", HostKind::domain, "pos.quorvane.app"},
      {"https:////pos.quorvane.app", true, "https", HostKind::domain, "pos.quorvane.app"},
      // tabs and newlines vanish anywhere
      {"https://pos.quorvane.app\n.evil.test/", true, "https", HostKind::domain, "pos.quorvane.app.evil.test"},
      {"ht\ttps://pos.quor\rvane.app/", true, "https", HostKind::domain, "pos.quorvane.app"},
      // percent-encoding is decoded before the host is judged
      {"https://pos%2Equorvane%2eapp/", true, "https", HostKind::domain, "pos.quorvane.app"},
      {"https://evil.test%2F.quorvane.app/", false},
      {"https://evil.test%40pos.quorvane.app/", false},
      {"https://pos.quorvane.app%00.evil.test/", false},
      {"https://pos%zz.quorvane.app/", false},
      {"https://p\xc3\xb6s.quorvane.app/", false},
      {"https://%C3%B6.quorvane.app/", false},
      // trailing dot kept, so it is a different text from the configured host
      {"https://pos.quorvane.app./", true, "https", HostKind::domain, "pos.quorvane.app."},
      // IP literals
      {"https://127.0.0.1/", true, "https", HostKind::ipv4, "127.0.0.1"},
      {"https://0x7f.1/", true, "https", HostKind::ipv4, "0x7f.1"},
      {"https://pos.quorvane.9./", true, "https", HostKind::ipv4, "pos.quorvane.9."},
      {"https://[::1]:8443/", true, "https", HostKind::ipv6, "[::1]", 8443},
      {"https://[::FFFF:7f00:1]/", true, "https", HostKind::ipv6, "[::ffff:7f00:1]"},
      {"https://[::1/", false},
      {"https://[::1]x/", false},
      {"https://[pos.quorvane.app]/", false},
      // bad authorities
      {"https://", false},
      {"https:///", false},
      {"https://user@/", false},
      {"https://:443/", false},
      {"https://pos.quorvane.app:65536/", false},
      {"https://pos.quorvane.app:44a/", false},
      {"https://pos quorvane.app/", false},
      {"https://pos<.quorvane.app/", false},
      {"/relative/path", false},
      {"", false},
      {"1https://pos.quorvane.app/", false},
      // schemes without a host, and non-special ones
      {"data:text/html,<script>x</script>", true, "data"},
      {"blob:https://pos.quorvane.app/0d6f", true, "blob"},
      {"about:blank", true, "about"},
      {"javascript:alert(1)//https://pos.quorvane.app/", true, "javascript"},
      {"file:///C:/pos.quorvane.app/index.html", true, "file"},
      {"file://pos.quorvane.app/x", true, "file"},
      {"quorvane://localhost/index.html", true, "quorvane", HostKind::opaque, "localhost"},
      {"quorvane://LocalHost:9/", true, "quorvane", HostKind::opaque, "LocalHost", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_EQ(url.has_value(), c.ok) << (url ? url->host : url.error());
    if (!c.ok) continue;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host_kind, c.kind);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
  }
}

}  // namespace
}  // namespace quorvane::access
