#pragma once
// Which network devices a page may reach: the administrator's list (the NetworkDevices policy or the
// build's networkDevices) and the rule that only private, loopback and link-local addresses count,
// judged on the address actually connected to, never on the name a page gave.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::devices::net {

// An IPv4 or IPv6 address as its bytes; IPv4 uses the first four.
struct Address {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const Address&, const Address&) = default;
};

std::optional<Address> parse_address(std::string_view text);
// Dotted quad or RFC 5952 text (lower case, the longest run of zeros shortened).
std::string address_text(const Address& address);

// 10/8, 172.16/12, 192.168/16, 127/8, 169.254/16, fc00::/7, fe80::/10 and ::1; an IPv6 form of an
// IPv4 address (::ffff:a.b.c.d) is judged as that IPv4 address.
bool is_private(const Address& address);

// One entry of the list: "host:port", "address/prefix:port" or "address/prefix:port-port"
// (IPv6 addresses in brackets: "[fe80::/10]:9100").
struct DeviceRule {
  std::string host;                 // a name, lower case; empty for an address rule
  std::optional<Address> network;   // the address rule's network (a literal host is a full-length prefix)
  int prefix = 0;
  std::uint16_t first_port = 0;
  std::uint16_t last_port = 0;
};

std::expected<DeviceRule, std::string> parse_device_rule(std::string_view entry);

// Whether `address` is in the rule's network (always false for a name rule).
bool in_network(const DeviceRule& rule, const Address& address);

// The refusal every unreachable destination gets, whatever the reason (the log says which).
std::string unreachable_text(std::string_view host, std::uint16_t port);

// Whether a page asking for `host` (as it wrote it) and `port`, resolved to `address`, may connect:
// nothing when it may, else the reason for the log.
std::optional<std::string> destination_fault(const std::vector<DeviceRule>& rules, std::string_view host,
                                             std::uint16_t port, const Address& address);

// Whether any rule names `host` (a name or an address in a listed network) with any port: the
// engine's local-network requests are granted only towards such hosts.
bool host_listed(const std::vector<DeviceRule>& rules, std::string_view host);

}  // namespace quorvane::devices::net
