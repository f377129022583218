/*
 * Parses the address patterns of the rules and tests page addresses and window labels against
 * them. AddressPattern::parse reduces a pattern to a scheme plus either an exact host or a dotted
 * suffix, and matches compares those with the parts that parse_url produced. Both sides are lower
 * case by then, so plain byte comparison is enough. glob_match is independent of this and serves
 * the label globs.
 */
#include "access/address_pattern.hpp"

#include <algorithm>

namespace quorvane::access {
namespace {

// Upper case, ":", "/" and "*" all fail here, which is what rejects a port, a longer path or a
// wildcard in the middle of a host.
bool valid_domain(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos)
    return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

// "?" stands for one whole UTF-8 character, not one byte.
std::size_t char_length(std::string_view s, std::size_t at) {
  // At least 1 is returned, so callers always advance; the two bytes C3 A9 count as one character.
  std::size_t n = 1;
  while (at + n < s.size() && (static_cast<unsigned char>(s[at + n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

std::expected<AddressPattern, std::string> AddressPattern::parse(std::string_view pattern) {
  const auto fail = [&] { return std::unexpected("unsupported address pattern: " + std::string(pattern)); };
  const auto sep = pattern.find("://");
  if (sep == std::string_view::npos || sep == 0) return fail();
  AddressPattern p;
  p.text_ = pattern;
  p.scheme_ = pattern.substr(0, sep);
  if (!std::all_of(p.scheme_.begin(), p.scheme_.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return fail();
  auto host = pattern.substr(sep + 3);
  // Only one slash is dropped; a second one stays in the host and makes valid_domain fail.
  if (host.ends_with('/')) host.remove_suffix(1);
  if (host.starts_with("*.")) {
    host.remove_prefix(2);
    p.suffix_ = "." + std::string(host);
  }
  if (!valid_domain(host)) return fail();
  p.host_ = host;
  return p;
}

bool AddressPattern::matches(const Url& url) const {
  if (url.scheme != scheme_ || url.host_kind != HostKind::domain) return false;
  if (suffix_.empty()) return url.host == host_;
  // The suffix keeps its leading dot: for ".a.test" (7 bytes), "x.a.test" (8) matches, while
  // "a.test" and "xa.test" do not.
  return url.host.size() > suffix_.size() && url.host.ends_with(suffix_);
}

bool glob_match(std::string_view pattern, std::string_view label) {
  std::size_t p = 0, l = 0;
  // Only the latest "*" is remembered. On a mismatch it swallows one more character and matching
  // restarts after it: "m*n" on "main" retries at "a", "i" and then "n", where it succeeds.
  std::size_t star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      l += char_length(label, l);
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      resume += char_length(label, resume);
      l = resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace quorvane::access
