#include "update/client/proxy.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "common/ascii.hpp"

namespace quorvane::update {
namespace {


std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> first_set(const Environment& env, const char* upper, const char* lower_name) {
  for (const char* name : {upper, lower_name}) {
    if (auto value = env(name); value && !trim(*value).empty()) return std::string(trim(*value));
  }
  return std::nullopt;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned value = 0;
    if (s[i] == '%' && i + 2 < s.size() &&
        std::from_chars(s.data() + i + 1, s.data() + i + 3, value, 16).ptr == s.data() + i + 3) {
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<Proxy> parse_proxy(std::string_view text) {
  Proxy proxy;
  std::string_view rest = text;
  if (const auto sep = rest.find("://"); sep != std::string_view::npos) {
    proxy.scheme = ascii_lowercase(rest.substr(0, sep));
    rest.remove_prefix(sep + 3);
  } else {
    proxy.scheme = "http";
  }
  static constexpr std::array<std::string_view, 6> schemes = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  if (std::ranges::find(schemes, proxy.scheme) == schemes.end()) return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    const auto credentials = rest.substr(0, at);
    const auto colon = credentials.find(':');
    proxy.username = percent_decode(credentials.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = percent_decode(credentials.substr(colon + 1));
    rest.remove_prefix(at + 1);
  }
  std::string_view port;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    proxy.host = ascii_lowercase(rest.substr(0, close + 1));
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return std::nullopt;
      port = rest.substr(close + 2);
    }
  } else {
    const auto colon = rest.find(':');
    proxy.host = ascii_lowercase(rest.substr(0, colon));
    if (colon != std::string_view::npos) port = rest.substr(colon + 1);
  }
  if (proxy.host.empty() || proxy.host.find_first_of(" \t\"") != std::string::npos) return std::nullopt;
  if (port.empty()) {
    proxy.port = proxy.scheme == "https" ? 443 : proxy.scheme == "http" ? 80 : 1080;
  } else {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
    proxy.port = static_cast<std::uint16_t>(value);
  }
  return proxy;
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 mapped into ::ffff:0:0/96) and its prefix length base.
struct Address {
  std::array<std::uint8_t, 16> bytes{};
  bool v4 = false;
};

std::optional<Address> parse_ipv4(std::string_view s) {
  Address a;
  a.v4 = true;
  a.bytes[10] = a.bytes[11] = 0xff;
  for (int i = 0; i < 4; ++i) {
    const auto dot = s.find('.');
    if ((i < 3) == (dot == std::string_view::npos)) return std::nullopt;
    const auto part = s.substr(0, dot);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc{} || end != part.data() + part.size() || value > 255) return std::nullopt;
    a.bytes[12 + i] = static_cast<std::uint8_t>(value);
    s = i < 3 ? s.substr(dot + 1) : std::string_view{};
  }
  return a;
}

std::optional<Address> parse_ipv6(std::string_view s) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  if (s.find(':') == std::string_view::npos) return std::nullopt;
  std::array<std::uint16_t, 8> groups{};
  int count = 0, gap = -1;
  std::size_t i = 0;
  if (s.starts_with("::")) {
    gap = 0;
    i = 2;
  }
  while (i < s.size()) {
    if (count >= 8) return std::nullopt;
    const auto next = s.find(':', i);
    const auto part = s.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i);
    if (part.find('.') != std::string_view::npos) {
      const auto v4 = parse_ipv4(part);
      if (!v4 || next != std::string_view::npos || count > 6) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>(v4->bytes[12] << 8 | v4->bytes[13]);
      groups[count++] = static_cast<std::uint16_t>(v4->bytes[14] << 8 | v4->bytes[15]);
      break;
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
    if (part.empty() || part.size() > 4 || ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    groups[count++] = static_cast<std::uint16_t>(value);
    if (next == std::string_view::npos) break;
    i = next + 1;
    if (i < s.size() && s[i] == ':') {
      if (gap >= 0) return std::nullopt;
      gap = count;
      ++i;
    } else if (i == s.size()) {
      return std::nullopt;
    }
  }
  if (gap < 0 && count != 8) return std::nullopt;
  if (gap >= 0 && count > 7) return std::nullopt;
  Address a;
  std::array<std::uint16_t, 8> full{};
  if (gap < 0) {
    full = groups;
  } else {
    for (int k = 0; k < gap; ++k) full[k] = groups[k];
    const int tail = count - gap;
    for (int k = 0; k < tail; ++k) full[8 - tail + k] = groups[gap + k];
  }
  for (int k = 0; k < 8; ++k) {
    a.bytes[2 * k] = static_cast<std::uint8_t>(full[k] >> 8);
    a.bytes[2 * k + 1] = static_cast<std::uint8_t>(full[k]);
  }
  return a;
}

std::optional<Address> parse_address(std::string_view s) {
  if (auto a = parse_ipv4(s)) return a;
  return parse_ipv6(s);
}

bool in_block(const Address& address, const Address& network, unsigned prefix) {
  if (address.v4 != network.v4) return false;
  unsigned bits = network.v4 ? prefix + 96 : prefix;
  for (std::size_t k = 0; k < 16 && bits > 0; ++k) {
    const unsigned take = std::min(bits, 8u);
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - take));
    if ((address.bytes[k] & mask) != (network.bytes[k] & mask)) return false;
    bits -= take;
  }
  return true;
}

bool entry_matches(std::string_view entry, std::string_view host, const std::optional<Address>& host_address) {
  if (entry == "*") return true;
  // A trailing dot (a fully qualified name) changes nothing, as for the host.
  while (entry.ends_with('.')) entry.remove_suffix(1);
  if (host_address) {
    std::string_view network = entry;
    unsigned prefix = host_address->v4 ? 32 : 128;
    if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
      network = entry.substr(0, slash);
      const auto bits = entry.substr(slash + 1);
      const auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
      if (bits.empty() || ec != std::errc{} || end != bits.data() + bits.size()) return false;
    }
    const auto block = parse_address(network);
    if (!block || prefix > (block->v4 ? 32u : 128u)) return false;
    return in_block(*host_address, *block, prefix);
  }
  if (entry.starts_with("*.")) entry.remove_prefix(1);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.empty()) return false;
  const std::string name = ascii_lowercase(entry);
  if (host == name) return true;
  return host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.';
}

}  // namespace

std::string Proxy::address() const { return scheme + "://" + host + ':' + std::to_string(port); }

bool no_proxy_matches(std::string_view no_proxy, std::string_view host_text) {
  std::string host = ascii_lowercase(host_text);
  while (!host.empty() && host.back() == '.') host.pop_back();
  const auto host_address = parse_address(host);
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto entry = trim(rest.substr(0, comma));
    if (!entry.empty() && entry_matches(entry, host, host_address)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<Proxy> proxy_for(const Url& url, const Environment& environment) {
  if (const auto no_proxy = first_set(environment, "NO_PROXY", "no_proxy");
      no_proxy && no_proxy_matches(*no_proxy, url.host_without_brackets()))
    return std::nullopt;
  const auto specific = url.scheme == "https" ? first_set(environment, "HTTPS_PROXY", "https_proxy")
                                              : first_set(environment, "HTTP_PROXY", "http_proxy");
  if (specific) {
    if (auto proxy = parse_proxy(*specific)) return proxy;
  }
  if (const auto all = first_set(environment, "ALL_PROXY", "all_proxy")) return parse_proxy(*all);
  return std::nullopt;
}

}  // namespace quorvane::update
