#include "devices/net/destinations.hpp"

#include <algorithm>
#include <charconv>

namespace quorvane::devices::net {

namespace {

std::optional<unsigned> decimal(std::string_view text, unsigned max) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned value = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (fault != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::optional<std::array<std::uint8_t, 4>> parse_v4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    const auto dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto part = decimal(text.substr(0, dot), 255);
    if (!part) return std::nullopt;
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(*part);
    if (i < 3) text.remove_prefix(dot + 1);
  }
  return out;
}

std::optional<std::uint16_t> hex_group(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (fault != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<Address> parse_v6(std::string_view text) {
  std::vector<std::uint16_t> head, tail;
  bool gap = false;
  if (text.starts_with("::")) {
    gap = true;
    text.remove_prefix(2);
  }
  auto* groups = gap ? &tail : &head;
  std::optional<std::array<std::uint8_t, 4>> v4;
  while (!text.empty()) {
    const auto colon = text.find(':');
    const auto part = text.substr(0, colon);
    if (colon == std::string_view::npos && part.find('.') != std::string_view::npos) {
      v4 = parse_v4(part);
      if (!v4) return std::nullopt;
      text = {};
      break;
    }
    const auto group = hex_group(part);
    if (!group) return std::nullopt;
    groups->push_back(*group);
    if (colon == std::string_view::npos) {
      text = {};
      break;
    }
    text.remove_prefix(colon + 1);
    if (text.starts_with(":")) {
      if (gap) return std::nullopt;
      gap = true;
      groups = &tail;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a trailing single colon
    }
  }
  const std::size_t count = head.size() + tail.size() + (v4 ? 2 : 0);
  if (gap ? count > 7 : count != 8) return std::nullopt;
  Address out{.v6 = true};
  std::size_t at = 0;
  for (const auto g : head) {
    out.bytes[at++] = static_cast<std::uint8_t>(g >> 8);
    out.bytes[at++] = static_cast<std::uint8_t>(g);
  }
  at = 16 - tail.size() * 2 - (v4 ? 4 : 0);
  for (const auto g : tail) {
    out.bytes[at++] = static_cast<std::uint8_t>(g >> 8);
    out.bytes[at++] = static_cast<std::uint8_t>(g);
  }
  if (v4) std::copy(v4->begin(), v4->end(), out.bytes.begin() + 12);
  return out;
}

// The IPv4 address inside an IPv4-mapped IPv6 address, else the address itself.
Address unmapped(const Address& address) {
  if (!address.v6) return address;
  const bool mapped = std::all_of(address.bytes.begin(), address.bytes.begin() + 10, [](auto b) { return b == 0; }) &&
                      address.bytes[10] == 0xff && address.bytes[11] == 0xff;
  if (!mapped) return address;
  Address out;
  std::copy(address.bytes.begin() + 12, address.bytes.end(), out.bytes.begin());
  return out;
}

bool prefix_matches(const Address& a, const Address& network, int prefix) {
  for (int bit = 0; bit < prefix; ++bit) {
    const auto byte = static_cast<std::size_t>(bit / 8);
    const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
    if ((a.bytes[byte] & mask) != (network.bytes[byte] & mask)) return false;
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.' || name.front() == '-') return false;
  return std::ranges::all_of(name, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<Address> parse_address(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return parse_v6(text);
  const auto v4 = parse_v4(text);
  if (!v4) return std::nullopt;
  Address out;
  std::copy(v4->begin(), v4->end(), out.bytes.begin());
  return out;
}

std::string address_text(const Address& address) {
  if (!address.v6) {
    return std::to_string(address.bytes[0]) + "." + std::to_string(address.bytes[1]) + "." +
           std::to_string(address.bytes[2]) + "." + std::to_string(address.bytes[3]);
  }
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = (address.bytes[2 * i] << 8) | address.bytes[2 * i + 1];
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out;
  constexpr const char* digits = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_length - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::string group;
    unsigned value = groups[static_cast<std::size_t>(i)];
    do {
      group.insert(group.begin(), digits[value & 15]);
      value >>= 4;
    } while (value);
    out += group;
  }
  return out;
}

bool is_private(const Address& given) {
  const auto a = unmapped(given);
  const auto& b = a.bytes;
  if (!a.v6) {
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) || b[0] == 127 ||
           (b[0] == 169 && b[1] == 254);
  }
  const bool loopback = std::all_of(b.begin(), b.begin() + 15, [](auto x) { return x == 0; }) && b[15] == 1;
  return loopback || (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

std::expected<DeviceRule, std::string> parse_device_rule(std::string_view entry) {
  const auto fault = [entry](std::string_view why) {
    return std::unexpected("the entry \"" + std::string(entry) + "\" " + std::string(why));
  };
  std::string_view host, ports;
  if (entry.starts_with("[")) {
    const auto close = entry.find(']');
    if (close == std::string_view::npos || close + 1 >= entry.size() || entry[close + 1] != ':')
      return fault("needs \"[address]:port\"");
    host = entry.substr(1, close - 1);
    ports = entry.substr(close + 2);
  } else {
    const auto colon = entry.rfind(':');
    if (colon == std::string_view::npos) return fault("has no port");
    host = entry.substr(0, colon);
    ports = entry.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return fault("writes an IPv6 address without brackets");
  }
  DeviceRule rule;
  const auto dash = ports.find('-');
  const auto first = decimal(ports.substr(0, dash), 65535);
  const auto last = dash == std::string_view::npos ? first : decimal(ports.substr(dash + 1), 65535);
  if (!first || !last || *first == 0 || *last < *first) return fault("has no port or port range from 1 to 65535");
  rule.first_port = static_cast<std::uint16_t>(*first);
  rule.last_port = static_cast<std::uint16_t>(*last);

  if (const auto slash = host.find('/'); slash != std::string_view::npos) {
    rule.network = parse_address(host.substr(0, slash));
    if (!rule.network) return fault("has no address before its prefix");
    const auto bits = decimal(host.substr(slash + 1), rule.network->v6 ? 128 : 32);
    if (!bits) return fault("has a prefix that is not a number of bits of its address");
    rule.prefix = static_cast<int>(*bits);
  } else if (const auto literal = parse_address(host)) {
    rule.network = literal;
    rule.prefix = literal->v6 ? 128 : 32;
  } else if (valid_name(host)) {
    rule.host = lower(host);
  } else {
    return fault("names no host");
  }
  if (dash != std::string_view::npos && !rule.network) return fault("gives a port range for a name; list its ports one by one");
  return rule;
}

bool in_network(const DeviceRule& rule, const Address& address) {
  if (!rule.network) return false;
  const auto a = unmapped(address);
  return a.v6 == rule.network->v6 && prefix_matches(a, *rule.network, rule.prefix);
}

std::string unreachable_text(std::string_view host, std::uint16_t port) {
  const bool v6 = host.find(':') != std::string_view::npos;
  return "The address " + (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port) +
         " is not a device this till may reach.";
}

std::optional<std::string> destination_fault(const std::vector<DeviceRule>& rules, std::string_view host,
                                             std::uint16_t port, const Address& address) {
  if (!is_private(address)) return address_text(address) + " is not a private, loopback or link-local address";
  const auto name = lower(host);
  bool host_known = false;
  for (const auto& rule : rules) {
    const bool same_host = rule.network ? in_network(rule, address) : rule.host == name;
    if (!same_host) continue;
    host_known = true;
    if (port >= rule.first_port && port <= rule.last_port) return std::nullopt;
  }
  if (host_known) return "the port " + std::to_string(port) + " is not listed for it";
  return "no entry of the list names " + address_text(address);
}

bool host_listed(const std::vector<DeviceRule>& rules, std::string_view host) {
  const auto name = lower(host);
  const auto address = parse_address(name);
  return std::ranges::any_of(rules, [&](const DeviceRule& rule) {
    return address ? in_network(rule, *address) && is_private(*address) : rule.host == name;
  });
}

}  // namespace quorvane::devices::net
