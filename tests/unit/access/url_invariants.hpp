#pragma once
// What every page address must satisfy once read, and what the access check may admit: shared by
// the random-mutation test (url_fuzz) and the libFuzzer target of the URL reader.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "access/access.hpp"
#include "access/url.hpp"

namespace quorvane::access::testing {

inline constexpr std::string_view app_host = "pos.quorvane.test";
inline constexpr std::string_view vendor = "quorvane.test";

[[noreturn]] inline void violation(const std::string& input, const char* what) {
  std::fprintf(stderr, "invariant broken (%s) for input %s\n", what, nlohmann::json(input).dump(-1, ' ', true).c_str());
  std::abort();
}

inline void check_invariants(const Rules& rules, const std::string& input) {
  const auto url = parse_url(input);
  const bool admitted = check(rules, "print_raw", "main", "main", RemoteOrigin{input}).has_value();
  if (!url) {
    if (admitted) violation(input, "admitted an address that does not parse");
    return;
  }
  if (url->scheme.empty()) violation(input, "empty scheme");
  for (char c : url->scheme)
    if (c >= 'A' && c <= 'Z') violation(input, "scheme not lower case");
  if (url->host_kind == HostKind::domain) {
    if (url->host.empty()) violation(input, "empty domain");
    for (char c : url->host) {
      const auto u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u >= 0x7f || (c >= 'A' && c <= 'Z') || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
        violation(input, "domain holds a character a host cannot");
    }
    // What we read must read back the same from its plain form.
    std::string again = url->scheme + "://" + url->host;
    if (url->port) again += ":" + std::to_string(*url->port);
    const auto reread = parse_url(again + "/");
    if (!reread || reread->host != url->host || reread->port != url->port || reread->host_kind != url->host_kind)
      violation(input, "reading is not stable");
  }
  if (admitted) {
    const bool ok = url->scheme == "https" && url->host_kind == HostKind::domain &&
                    (url->host == app_host ||
                     (url->host.size() > vendor.size() + 1 && url->host.ends_with("." + std::string(vendor))));
    if (!ok) violation(input, "admitted another host");
  }
}

}  // namespace quorvane::access::testing
