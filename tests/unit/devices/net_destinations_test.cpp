#include <gtest/gtest.h>

#include "devices/net/destinations.hpp"

namespace quorvane::devices::net {
namespace {

Address address(std::string_view text) {
  const auto parsed = parse_address(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Address{});
}

TEST(NetAddresses, AreReadAndWrittenInTheirUsualForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"10.0.0.7", "10.0.0.7"},
      {"::1", "::1"},
      {"fe80::1:2", "fe80::1:2"},
      {"FD00:0:0:0:0:0:0:5", "fd00::5"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"::ffff:192.168.1.9", "::ffff:c0a8:109"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
  };
  for (const auto& [text, written] : cases) EXPECT_EQ(address_text(address(text)), written) << text;
  for (const auto* bad : {"", "10.0.0", "10.0.0.256", "10.0.0.07", "1.2.3.4.5", "1::2::3", "1:2:3:4:5:6:7:8:9", "fe80:",
                          "12345::", "g::1", "10.0.0.1 "})
    EXPECT_FALSE(parse_address(bad)) << bad;
}

TEST(NetAddresses, OnlyPrivateLoopbackAndLinkLocalCount) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"10.1.2.3", true},       {"9.255.255.255", false}, {"172.16.0.1", true},   {"172.31.255.255", true},
      {"172.32.0.1", false},    {"172.15.0.1", false},    {"192.168.0.1", true},  {"192.169.0.1", false},
      {"127.0.0.1", true},      {"127.200.0.1", true},    {"169.254.9.9", true},  {"169.253.0.1", false},
      {"8.8.8.8", false},       {"0.0.0.0", false},       {"::1", true},          {"::2", false},
      {"fc00::1", true},        {"fdff::1", true},        {"fe80::1", true},      {"febf::1", true},
      {"fec0::1", false},       {"2001:db8::1", false},   {"::", false},          {"::ffff:10.0.0.1", true},
      {"::ffff:8.8.8.8", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_private(address(text)), expected) << text;
}

TEST(NetDeviceRules, AreReadFromTheThreeFormsAndRefuseEverythingElse) {
  const auto terminal = parse_device_rule("Terminal.Shop.LAN:20007");
  ASSERT_TRUE(terminal) << terminal.error();
  EXPECT_EQ(terminal->host, "terminal.shop.lan");
  EXPECT_EQ(terminal->first_port, 20007);
  EXPECT_EQ(terminal->last_port, 20007);

  const auto range = parse_device_rule("192.168.10.0/24:9100-9102");
  ASSERT_TRUE(range) << range.error();
  EXPECT_TRUE(in_network(*range, address("192.168.10.77")));
  EXPECT_FALSE(in_network(*range, address("192.168.11.77")));
  EXPECT_EQ(range->first_port, 9100);
  EXPECT_EQ(range->last_port, 9102);

  const auto literal = parse_device_rule("10.0.0.5:4000");
  ASSERT_TRUE(literal);
  EXPECT_TRUE(in_network(*literal, address("10.0.0.5")));
  EXPECT_FALSE(in_network(*literal, address("10.0.0.6")));

  const auto v6 = parse_device_rule("[fe80::/10]:9100");
  ASSERT_TRUE(v6) << v6.error();
  EXPECT_TRUE(in_network(*v6, address("fe80::abcd")));
  EXPECT_FALSE(in_network(*v6, address("10.0.0.1")));

  for (const auto* bad : {"terminal", "terminal:", "terminal:0", "terminal:65536", "terminal:9100-9102",
                          "10.0.0.0/33:80", "10.0.0.0/:80", "/8:80", "10.0.0.0/8:90-80", "fe80::1:9100", "[fe80::1:9100",
                          "bad host:80", ":80", "10.0.0.1:80x"})
    EXPECT_FALSE(parse_device_rule(bad)) << bad;
}

TEST(NetDestinations, AreJudgedOnTheAddressConnectedToAndTheListedPorts) {
  std::vector<DeviceRule> rules;
  for (const auto* entry : {"terminal.lan:20007", "192.168.10.0/24:9100-9102", "127.0.0.1:7000"})
    rules.push_back(*parse_device_rule(entry));
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string resolved;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"terminal.lan", 20007, "10.0.0.9", true},
      {"TERMINAL.lan", 20007, "10.0.0.9", true},
      {"terminal.lan", 20008, "10.0.0.9", false},        // a port the entry does not list
      {"terminal.lan", 20007, "93.184.216.34", false},   // the name resolves to a public address
      {"other.lan", 20007, "10.0.0.9", false},           // a name no entry gives
      {"192.168.10.50", 9101, "192.168.10.50", true},
      {"printer.lan", 9102, "192.168.10.50", true},       // any name, when the address is in a listed network
      {"192.168.10.50", 9103, "192.168.10.50", false},
      {"192.168.11.50", 9100, "192.168.11.50", false},
      {"127.0.0.1", 7000, "127.0.0.1", true},
      {"127.0.0.2", 7000, "127.0.0.2", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!destination_fault(rules, c.host, c.port, address(c.resolved)), c.allowed) << c.host << ":" << c.port;
  EXPECT_EQ(*destination_fault(rules, "terminal.lan", 20008, address("10.0.0.9")), "the port 20008 is not listed for it");
  EXPECT_EQ(*destination_fault(rules, "x", 1, address("8.8.8.8")), "8.8.8.8 is not a private, loopback or link-local address");

  EXPECT_EQ(unreachable_text("10.0.0.1", 80), "The address 10.0.0.1:80 is not a device this till may reach.");
  EXPECT_EQ(unreachable_text("fe80::1", 80), "The address [fe80::1]:80 is not a device this till may reach.");
  EXPECT_TRUE(host_listed(rules, "Terminal.lan"));
  EXPECT_TRUE(host_listed(rules, "192.168.10.3"));
  EXPECT_FALSE(host_listed(rules, "192.168.12.3"));
}

}  // namespace
}  // namespace quorvane::devices::net
