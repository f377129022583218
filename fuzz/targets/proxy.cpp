// The update client's address reader and its proxy rule. The input's lines are: the request
// address, then NO_PROXY, HTTPS_PROXY, http_proxy and ALL_PROXY.
// - An address that is read writes back to a text that reads back to the same parts.
// - A chosen proxy is complete, and written back as an address (credentials percent-encoded) it
//   is chosen again unchanged.
// - NO_PROXY: a host is exempted by its own name (in any case, with or without a trailing dot),
//   by a parent domain's name and by "*"; an exempted host never goes through a proxy.
#include <algorithm>
#include <map>

#include "fuzz_support.hpp"
#include "update/client/proxy.hpp"
#include "common/http_url.hpp"

namespace {

using namespace quorvane::update;
using quorvane::fuzz::check;

std::string percent_encode(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string upper(std::string s) {
  std::ranges::transform(s, s.begin(), [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  return s;
}

Environment environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto lines = quorvane::fuzz::split(std::string_view(reinterpret_cast<const char*>(data), size), '\n');
  lines.resize(std::max<std::size_t>(lines.size(), 5));

  // NO_PROXY on its own, against the raw text as a host name.
  (void)no_proxy_matches(lines[1], lines[0]);

  const auto url = quorvane::parse_url(lines[0]);
  if (!url) return 0;
  const auto again = quorvane::parse_url(url->text());
  check(again && again->scheme == url->scheme && again->userinfo == url->userinfo && again->host == url->host &&
            again->port == url->port && again->explicit_port == url->explicit_port && again->target == url->target,
        "an address does not read back from its own text:", url->text());

  const std::string host = url->host_without_brackets();
  check(no_proxy_matches("*", host), "\"*\" does not exempt", host);
  check(no_proxy_matches(host, host), "a host is not exempted by its own name:", host);
  check(no_proxy_matches(upper(host), host), "NO_PROXY is case-sensitive for", host);
  check(no_proxy_matches(" x.invalid , " + host + " ", host), "a listed host is not exempted:", host);
  // A name (not an address) may be written with or without its trailing dot.
  const bool is_name = std::ranges::any_of(host, [](char c) { return (c >= 'a' && c <= 'z') || c == '-' || c == '_'; }) &&
                       host.find(':') == std::string::npos;
  if (is_name) {
    const bool dotted = host.ends_with('.');
    check(no_proxy_matches(dotted ? host.substr(0, host.size() - 1) : host + ".", host),
          "a trailing dot changes the exemption of", host);
  }
  if (host.find_first_not_of('.') != std::string::npos)
    check(no_proxy_matches(host, "sub." + host), "a subdomain is not exempted with its domain:", host);

  const auto env = environment({{"NO_PROXY", lines[1]}, {"HTTPS_PROXY", lines[2]}, {"http_proxy", lines[3]},
                                {"ALL_PROXY", lines[4]}});
  const auto proxy = proxy_for(*url, env);
  if (no_proxy_matches(lines[1], host)) check(!proxy, "an exempted host goes through a proxy:", host);
  if (!proxy) return 0;
  check(!proxy->host.empty() && proxy->port != 0, "an incomplete proxy:", proxy->address());
  std::string written = proxy->scheme + "://";
  if (!proxy->username.empty() || !proxy->password.empty())
    written += percent_encode(proxy->username) + ":" + percent_encode(proxy->password) + "@";
  written += proxy->host + ":" + std::to_string(proxy->port);
  const auto chosen = proxy_for(*url, environment({{"ALL_PROXY", written}}));
  check(chosen && chosen->scheme == proxy->scheme && chosen->host == proxy->host && chosen->port == proxy->port &&
            chosen->username == proxy->username && chosen->password == proxy->password,
        "a proxy does not read back from its address:", written);
  return 0;
}
