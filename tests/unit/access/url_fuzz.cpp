// Runs generated and mutated page addresses through the URL reader and the access check.
//   url_fuzz <iterations> <seed>          checks invariants; aborts on the first violation
//   url_fuzz --emit <count> <seed>        prints one JSON line per input with what we read, for a
//                                         comparison against a reference WHATWG URL parser
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/access.hpp"
#include "access/url.hpp"
#include "url_invariants.hpp"

namespace {

using namespace quorvane::access;
using quorvane::access::testing::app_host;
using quorvane::access::testing::check_invariants;
using quorvane::access::testing::vendor;

const std::vector<std::string> seeds = {
    "https://pos.quorvane.test/login",
    "https://pos.quorvane.test:8443/a?b#c",
    "https://shop.eu.quorvane.test/",
    "https://user:pw@pos.quorvane.test/",
    "https://pos.quorvane.test@evil.test/",
    "https://evil.test\\@pos.quorvane.test/",
    "http://pos.quorvane.test/",
    "https://quorvane.test/",
    "https://pos.quorvane.test.evil.test/",
    "https://xquorvane.test/",
    "https://[::1]:443/",
    "https://127.0.0.1/",
    "blob:https://pos.quorvane.test/uuid",
    "data:text/html,x",
    "about:blank",
    "file:///C:/x",
    "javascript:alert(1)",
    "quorvane://localhost/index.html",
};

const std::vector<std::string> tokens = {
    ":", "@", "/", "//", "\\", "?", "#", ".", "..", "%", "%2e", "%2E", "%40", "%2f", "%5c", "%00", "%41", "%C3%A9",
    "\t", "\n", "\r", " ", "\x01", "[", "]", "::1", "::", "0x7f", "1", "443", "8443", "65536", "-1", "https:",
    "HTTPS://", "http://", "evil.test", "pos.quorvane.test", "quorvane.test", "POS", "*", "_", "-", "~", "\xc3\xa9",
    "\xef\xbd\x90", "user:pw@", "a", "Z", "9",
};

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string mutate(std::mt19937_64& rng, std::string s, bool bytes) {
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % (bytes ? 5 : 4)) {
      case 0: s.insert(at, tokens[rng() % tokens.size()]); break;
      case 1: if (!s.empty()) s.erase(at, 1 + rng() % 6); break;
      case 2: if (at < s.size()) s.insert(at, s.substr(at, 1 + rng() % 8)); break;
      case 3: s = seeds[rng() % seeds.size()].substr(0, at) + s.substr(at < s.size() ? at : s.size()); break;
      default: if (!s.empty()) s[rng() % s.size()] = static_cast<char>(rng() % 256); break;
    }
  }
  return s;
}

std::string_view kind_name(HostKind k) {
  switch (k) {
    case HostKind::none: return "none";
    case HostKind::domain: return "domain";
    case HostKind::ipv4: return "ipv4";
    case HostKind::ipv6: return "ipv6";
    case HostKind::opaque: return "opaque";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const bool emit = argc > 1 && std::string_view(argv[1]) == "--emit";
  const int first = emit ? 2 : 1;
  const long count = argc > first ? std::atol(argv[first]) : 100000;
  const unsigned long long seed = argc > first + 1 ? std::strtoull(argv[first + 1], nullptr, 10) : 1;
  const auto rules = built_in_rules(app_host, vendor);
  if (!rules) return 2;

  std::mt19937_64 rng(seed);
  std::string current = seeds[0];
  for (long i = 0; i < count; ++i) {
    current = (rng() % 8 == 0) ? seeds[rng() % seeds.size()] : current;
    std::string input = mutate(rng, current, !emit);
    if (input.size() > 300) input.resize(300);
    if (rng() % 3) current = input;
    if (!emit) {
      check_invariants(*rules, input);
      continue;
    }
    if (!valid_utf8(input)) continue;
    nlohmann::json line{{"input", input}};
    const auto url = parse_url(input);
    line["ok"] = url.has_value();
    if (url) {
      line["scheme"] = url->scheme;
      line["kind"] = kind_name(url->host_kind);
      line["host"] = url->host;
      line["port"] = url->port ? nlohmann::json(*url->port) : nlohmann::json(nullptr);
    }
    line["admitted"] = check(*rules, "print_raw", "main", "main", RemoteOrigin{input}).has_value();
    std::printf("%s\n", line.dump(-1, ' ', true).c_str());
  }
  return 0;
}
