#include <gtest/gtest.h>

#include <map>

#include "update/client/proxy.hpp"

namespace quorvane::update {
namespace {

using Env = std::map<std::string, std::string>;

std::optional<std::string> choose(const Env& env, const char* address) {
  const auto url = parse_url(address);
  EXPECT_TRUE(url) << address;
  const auto proxy = proxy_for(*url, [&](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  if (!proxy) return std::nullopt;
  std::string text = proxy->address();
  if (!proxy->username.empty() || !proxy->password.empty()) text += " as " + proxy->username + ":" + proxy->password;
  return text;
}

TEST(ProxyRule, TakesTheSchemesVariableThenAllProxyInEitherCase) {
  struct Case {
    const char* name;
    Env env;
    const char* address;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"none", {}, "https://d.example/", std::nullopt},
      {"https", {{"HTTPS_PROXY", "http://p.local:3128"}}, "https://d.example/", "http://p.local:3128"},
      {"lower case", {{"https_proxy", "http://p.local:3128"}}, "https://d.example/", "http://p.local:3128"},
      {"upper case first", {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:2"}}, "https://d.example/",
       "http://up:1"},
      {"empty upper falls to lower", {{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:2"}}, "https://d.example/",
       "http://low:2"},
      {"http_proxy not for https", {{"HTTP_PROXY", "http://p:1"}}, "https://d.example/", std::nullopt},
      {"http_proxy for http", {{"HTTP_PROXY", "http://p:1"}, {"HTTPS_PROXY", "http://q:2"}}, "http://d.example/",
       "http://p:1"},
      {"all_proxy", {{"ALL_PROXY", "socks5h://s:1080"}}, "https://d.example/", "socks5h://s:1080"},
      {"all_proxy lower", {{"all_proxy", "http://a:8"}}, "http://d.example/", "http://a:8"},
      {"specific over all", {{"ALL_PROXY", "http://a:8"}, {"HTTPS_PROXY", "http://h:9"}}, "https://d.example/",
       "http://h:9"},
      {"unreadable specific falls to all", {{"HTTPS_PROXY", "ftp://x:1"}, {"ALL_PROXY", "http://a:8"}},
       "https://d.example/", "http://a:8"},
      {"unreadable ignored", {{"HTTPS_PROXY", "http://p:99999"}}, "https://d.example/", std::nullopt},
      {"no scheme means http", {{"HTTPS_PROXY", "p.local:8080"}}, "https://d.example/", "http://p.local:8080"},
      {"default port", {{"HTTPS_PROXY", "http://p.local"}}, "https://d.example/", "http://p.local:80"},
      {"credentials", {{"HTTPS_PROXY", "http://us%40er:p%3Ass@p.local:8080/"}}, "https://d.example/",
       "http://p.local:8080 as us@er:p:ss"},
      {"ipv6 proxy", {{"HTTPS_PROXY", "http://[::1]:3128"}}, "https://d.example/", "http://[::1]:3128"},
      {"no_proxy exempts", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "d.example"}}, "https://d.example/",
       std::nullopt},
      {"no_proxy lower case", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "d.example"}}, "https://d.example/",
       std::nullopt},
      {"no_proxy other host", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "e.example"}}, "https://d.example/",
       "http://p:1"},
      {"no_proxy covers all_proxy", {{"ALL_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "https://d.example/",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose(c.env, c.address), c.expected) << c.name;
}

TEST(ProxyRule, NoProxyMatchesNamesSubdomainsAndAddresses) {
  struct Case {
    const char* list;
    const char* host;
    bool exempt;
  };
  const Case cases[] = {
      {"*", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "downloads.example.com", true},
      {"example.com", "badexample.com", false},
      {"example.com", "example.com.evil.test", false},
      {".example.com", "example.com", true},
      {".example.com", "a.b.example.com", true},
      {"*.example.com", "a.example.com", true},
      {"Example.COM", "downloads.example.com", true},
      {"example.com", "DOWNLOADS.EXAMPLE.COM.", true},
      {"example.com.", "example.com.", true},  // a fully qualified name, in the list and as the host
      {"example.com.", "a.example.com", true},
      {"192.168.1.20.", "192.168.1.20.", true},
      {"192.168.1.20.", "192.168.1.2", false},
      {"a.test, b.test ,c.test", "x.b.test", true},
      {"a.test,,", "b.test", false},
      {"", "b.test", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.0/8", "127.1.2.3", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/24", "192.168.2.1", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"::1", "::1", true},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"127.0.0.1", "::1", false},
      {"127.0.0.0/33", "127.0.0.1", false},
      {"localhost", "127.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(no_proxy_matches(c.list, c.host), c.exempt) << c.list << " / " << c.host;
}

}  // namespace
}  // namespace quorvane::update
