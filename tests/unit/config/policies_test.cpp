#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sodium.h>

#include "config/policies.hpp"

namespace quorvane::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const EndpointHosts hosts{"downloads.quorvane.app", "quorvane.app"};

// A hash as quorvane-admin hash-pin writes it, made by libsodium itself.
std::string pin_hash(std::string_view pin) {
  EXPECT_GE(sodium_init(), 0);
  char out[crypto_pwhash_STRBYTES];
  EXPECT_EQ(crypto_pwhash_str(out, pin.data(), pin.size(), crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN), 0);
  return out;
}

struct ValueCase {
  std::string name;
  RawValue value;
  bool used;
};

// Each value alone: either it becomes a policy, or it is left out with one log line naming it.
TEST(Policies, EachValueIsTakenOrIgnoredWithOneLineNamingIt) {
  const std::string hash = pin_hash("2468");
  const std::vector<ValueCase> cases = {
      {"UpdatesEnabled", std::int64_t{0}, true},
      {"UpdatesEnabled", std::int64_t{1}, true},
      {"UpdatesEnabled", std::string("1"), true},
      {"UpdatesEnabled", std::int64_t{2}, false},
      {"UpdatesEnabled", std::string("yes"), false},
      {"StartAtLogon", std::int64_t{1}, true},
      {"StartAtLogon", std::int64_t{-1}, false},
      {"UpdateCheckMinutes", std::int64_t{30}, true},
      {"UpdateCheckMinutes", std::string("45"), true},
      {"UpdateCheckMinutes", std::int64_t{max_update_check_minutes}, true},
      {"UpdateCheckMinutes", std::int64_t{0}, false},
      {"UpdateCheckMinutes", std::int64_t{max_update_check_minutes + 1}, false},
      {"UpdateCheckMinutes", std::string("3x"), false},
      {"UpdateCheckMinutes", std::string("-5"), false},
      {"UpdateCheckMinutes", std::string(""), false},
      {"UpdateInstallWindow", std::string("22:00-05:00"), true},
      {"UpdateInstallWindow", std::string("00:00-23:59"), true},
      {"UpdateInstallWindow", std::string("9:00-17:00"), false},
      {"UpdateInstallWindow", std::string("24:00-01:00"), false},
      {"UpdateInstallWindow", std::string("10:60-11:00"), false},
      {"UpdateInstallWindow", std::string("10:00-10:00"), false},
      {"UpdateInstallWindow", std::string("10:00 - 11:00"), false},
      {"UpdateInstallWindow", std::int64_t{5}, false},
      {"UpdateEndpoint", std::string("https://downloads.quorvane.app/downloads/latest.json"), true},
      {"UpdateEndpoint", std::string("https://mirror.eu.quorvane.app:8443/latest.json"), true},
      {"UpdateEndpoint", std::string("https://quorvane.app.evil.example/latest.json"), false},
      {"UpdateEndpoint", std::string("https://evilquorvane.app/latest.json"), false},
      {"UpdateEndpoint", std::string("https://quorvane.app/latest.json"), false},
      {"UpdateEndpoint", std::string("http://downloads.quorvane.app/latest.json"), false},
      {"UpdateEndpoint", std::string("https://user@downloads.quorvane.app/latest.json"), false},
      {"UpdateEndpoint", std::string("downloads.quorvane.app/latest.json"), false},
      {"UpdateEndpoint", std::int64_t{1}, false},
      {"JournalCapacityMiB", std::int64_t{16}, true},
      {"JournalCapacityMiB", std::string("4096"), true},
      {"JournalCapacityMiB", std::int64_t{15}, false},
      {"JournalCapacityMiB", std::int64_t{4097}, false},
      {"JournalCapacityMiB", std::string("256 MiB"), false},
      {"SerialPorts", std::vector<std::string>{"usb-0403-6001-A9XK3", "0403:6001"}, true},
      {"SerialPorts", std::vector<std::string>{"*"}, true},
      {"SerialPorts", std::string("*"), true},
      {"SerialPorts", std::vector<std::string>{}, false},
      {"SerialPorts", std::vector<std::string>{"COM3", ""}, false},
      {"SerialPorts", std::int64_t{1}, false},
      {"HealthEndpoint", std::string("https://otel.quorvane.app:4318"), true},
      {"HealthEndpoint", std::string("https://downloads.quorvane.app/otlp/"), true},
      {"HealthEndpoint", std::string("https://collector.example.net:4318"), false},
      {"HealthEndpoint", std::string("http://otel.quorvane.app:4318"), false},
      {"HealthEndpoint", std::string("https://otel.quorvane.app/otlp?tenant=1"), false},
      {"HealthEndpoint", std::int64_t{1}, false},
      {"HealthReports", std::int64_t{1}, true},
      {"HealthReports", std::int64_t{0}, true},
      {"HealthReports", std::string("on"), false},
      {"NetworkDevices", std::vector<std::string>{"terminal.lan:20007", "192.168.10.0/24:9100-9102"}, true},
      {"NetworkDevices", std::vector<std::string>{}, true},  // none: not even the build's
      {"NetworkDevices", std::string("10.0.0.5:4000"), true},
      {"NetworkDevices", std::vector<std::string>{"10.0.0.5:4000", ""}, false},
      {"NetworkDevices", std::int64_t{1}, false},
      {"GrantedPermissions", std::vector<std::string>{"geolocation"}, true},
      {"GrantedPermissions", std::int64_t{0}, false},
      {"TillMode", std::int64_t{0}, true},
      {"TillMode", std::string("1"), true},
      {"TillMode", std::int64_t{2}, false},
      {"TillMode", std::string("on"), false},
      {"AllowedSites", std::vector<std::string>{"https://login.example.com", "https://sso.example.net:8444"}, true},
      {"AllowedSites", std::string("https://login.example.com/"), true},
      {"AllowedSites", std::vector<std::string>{}, false},
      {"AllowedSites", std::vector<std::string>{"https://login.example.com", "login.example.net"}, false},
      {"AllowedSites", std::string("http://login.example.com"), false},
      {"AllowedSites", std::string("https://login.example.com/sign-in"), false},
      {"AllowedSites", std::string("https://login.example.com/?next=1"), false},
      {"AllowedSites", std::string("https://login.example.com/#top"), false},
      {"AllowedSites", std::string("https://till@login.example.com"), false},
      {"AllowedSites", std::string("*"), false},
      {"AllowedSites", std::int64_t{1}, false},
      {"ExitPin", hash, true},
      {"ExitPin", hash.substr(0, hash.size() - 1), false},
      {"ExitPin", std::string("2468"), false},
      {"ExitPin", std::string("$argon2id$v=19$m=65536,t=2,p=1$not-base64$!!"), false},
      {"ExitPin", std::string("$2y$10$abcdefghijklmnopqrstuuN7o3OI7pWGF1nVm8O2jYbVYb0dOgvi"), false},
      {"ExitPin", std::string(""), false},
      {"ExitPin", std::int64_t{2468}, false},
      // The update key is never a policy.
      {"UpdatePublicKey", std::string("untrusted comment: minisign public key"), false},
  };
  for (const auto& c : cases) {
    const auto reading = parse_policies({{c.name, c.value}}, hosts);
    std::string label = c.name + " =";
    if (const auto* text = std::get_if<std::string>(&c.value)) label += " " + *text;
    else if (const auto* number = std::get_if<std::int64_t>(&c.value)) label += " " + std::to_string(*number);
    else for (const auto& entry : std::get<std::vector<std::string>>(c.value)) label += " \"" + entry + "\"";
    if (c.used) {
      EXPECT_THAT(reading.ignored, IsEmpty()) << label;
    } else {
      ASSERT_EQ(reading.ignored.size(), 1u) << label;
      EXPECT_THAT(reading.ignored[0], HasSubstr("policy " + c.name + " ignored")) << label;
    }
    const auto& p = reading.policies;
    const bool set = p.updates_enabled || p.start_at_logon || p.update_check_minutes || p.update_install_window ||
                     p.update_endpoint || p.journal_capacity_mib || p.serial_ports || p.health_endpoint ||
                     p.health_reports || p.network_devices || p.granted_permissions || p.till_mode ||
                     p.allowed_sites || p.exit_pin;
    EXPECT_EQ(set, c.used) << label;
  }
}

TEST(Policies, ValuesReadBackAsWritten) {
  const auto reading = parse_policies({{"UpdatesEnabled", std::int64_t{0}},
                                       {"UpdateCheckMinutes", std::string("90")},
                                       {"UpdateInstallWindow", std::string("22:30-05:15")},
                                       {"UpdateEndpoint", std::string("https://it.quorvane.app/shop/latest.json")},
                                       {"StartAtLogon", std::int64_t{1}}},
                                      hosts);
  const auto& p = reading.policies;
  EXPECT_EQ(p.updates_enabled, false);
  EXPECT_EQ(p.update_check_minutes, 90);
  ASSERT_TRUE(p.update_install_window);
  EXPECT_EQ(p.update_install_window->start_minute, 22 * 60 + 30);
  EXPECT_EQ(p.update_install_window->end_minute, 5 * 60 + 15);
  EXPECT_EQ(p.update_endpoint, "https://it.quorvane.app/shop/latest.json");
  EXPECT_EQ(p.start_at_logon, true);
  EXPECT_TRUE(p.managed());
  EXPECT_THAT(reading.ignored, IsEmpty());
}

TEST(Policies, TillPoliciesReadBackAsOriginsAndTheHashIsNeverLogged) {
  const std::string hash = pin_hash("2468");
  auto reading = parse_policies({{"TillMode", std::int64_t{1}},
                                 {"AllowedSites", std::vector<std::string>{"https://LOGIN.Example.com:443/",
                                                                           "https://sso.example.net:8444"}},
                                 {"ExitPin", hash}},
                                hosts);
  EXPECT_EQ(reading.policies.till_mode, true);
  EXPECT_THAT(*reading.policies.allowed_sites,
              ElementsAre("https://login.example.com", "https://sso.example.net:8444"));
  EXPECT_EQ(reading.policies.exit_pin, hash);
  EXPECT_FALSE(reading.policies.managed());

  // A hash cut short may still be an attacker's start: the log line never carries it.
  reading = parse_policies({{"ExitPin", hash.substr(0, hash.size() - 1)}}, hosts);
  ASSERT_EQ(reading.ignored.size(), 1u);
  EXPECT_THAT(reading.ignored[0], ::testing::Not(HasSubstr(hash.substr(10, 20))));
}

TEST(Policies, OnlyUpdatePoliciesMakeUpdatesManaged) {
  EXPECT_FALSE(Policies{}.managed());
  EXPECT_FALSE(Policies{.start_at_logon = true}.managed());
  EXPECT_TRUE(Policies{.updates_enabled = true}.managed());
  EXPECT_TRUE(Policies{.update_check_minutes = 60}.managed());
  EXPECT_TRUE((Policies{.update_install_window = InstallWindow{60, 120}}.managed()));
  EXPECT_TRUE(Policies{.update_endpoint = "https://downloads.quorvane.app/x.json"}.managed());
}

TEST(Policies, ForeignEndpointIsNamedInTheLogLine) {
  const auto reading = parse_policies({{"UpdateEndpoint", std::string("https://updates.example.net/latest.json")}}, hosts);
  EXPECT_FALSE(reading.policies.update_endpoint);
  ASSERT_EQ(reading.ignored.size(), 1u);
  EXPECT_THAT(reading.ignored[0], HasSubstr("updates.example.net"));
}

TEST(InstallWindow, ContainsItsStartButNotItsEndAndWrapsPastMidnight) {
  const InstallWindow day{9 * 60, 17 * 60};
  const InstallWindow night{22 * 60, 5 * 60};
  struct Case {
    const InstallWindow& window;
    int minute;
    bool inside;
  };
  for (const auto& c : std::vector<Case>{{day, 9 * 60, true},
                                         {day, 17 * 60 - 1, true},
                                         {day, 17 * 60, false},
                                         {day, 8 * 60 + 59, false},
                                         {day, 0, false},
                                         {night, 22 * 60, true},
                                         {night, 23 * 60 + 59, true},
                                         {night, 0, true},
                                         {night, 5 * 60 - 1, true},
                                         {night, 5 * 60, false},
                                         {night, 12 * 60, false}}) {
    EXPECT_EQ(c.window.contains(c.minute), c.inside) << c.window.start_minute << "-" << c.window.end_minute << " at "
                                                     << c.minute;
  }
}

// A stand-in of the two registry hives; a name in `denied` exists there but cannot be read.
struct FakeRegistry {
  RawValues machine;
  RawValues user;
  std::vector<std::pair<RegistryHive, std::string>> denied;
  RegistryReader reader() const {
    return [this](RegistryHive hive, std::string_view name) -> RegistryValue {
      if (std::ranges::find(denied, std::pair(hive, std::string(name))) != denied.end()) {
        return std::unexpected("error 5");
      }
      const auto& values = hive == RegistryHive::machine ? machine : user;
      const auto it = values.find(name);
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
  }
};

TEST(RegistryPolicies, TheMachinesValueWinsPerNameAndTheUsersFillsTheRest) {
  const FakeRegistry registry{
      .machine = {{"UpdatesEnabled", std::int64_t{0}}, {"UpdateEndpoint", std::string("https://a.quorvane.app/l.json")}},
      .user = {{"UpdatesEnabled", std::int64_t{1}},
               {"UpdateCheckMinutes", std::int64_t{30}},
               {"UpdateEndpoint", std::string("https://b.quorvane.app/l.json")},
               {"SomethingElse", std::int64_t{1}}},
  };
  const auto values = read_registry_values(registry.reader());
  ASSERT_TRUE(values) << values.error();
  const auto reading = parse_policies(*values, hosts);
  EXPECT_EQ(reading.policies.updates_enabled, false);
  EXPECT_EQ(reading.policies.update_endpoint, "https://a.quorvane.app/l.json");
  EXPECT_EQ(reading.policies.update_check_minutes, 30);
  // Only the names the program reads are looked up.
  EXPECT_FALSE(values->contains("SomethingElse"));
  EXPECT_THAT(reading.ignored, IsEmpty());
}

TEST(RegistryPolicies, AMalformedMachineValueIsIgnoredRatherThanReplacedByTheUsers) {
  const FakeRegistry registry{.machine = {{"UpdatesEnabled", std::string("off")}},
                              .user = {{"UpdatesEnabled", std::int64_t{1}}}};
  const auto reading = read_registry_policies(registry.reader(), hosts);
  EXPECT_FALSE(reading.policies.updates_enabled);
  EXPECT_THAT(reading.ignored, ElementsAre(HasSubstr("UpdatesEnabled")));
}

// A value that exists but cannot be read may be "updates off": updates stay off, whatever the
// other values say, and one line names the value. The user's value never stands in for it.
TEST(RegistryPolicies, AValueThatCannotBeReadTurnsUpdatesOffWithALogLine) {
  const std::vector<FakeRegistry> registries = {
      {.machine = {}, .user = {}, .denied = {{RegistryHive::machine, "UpdatesEnabled"}}},
      {.machine = {}, .user = {{"UpdatesEnabled", std::int64_t{1}}},
       .denied = {{RegistryHive::machine, "UpdatesEnabled"}}},
      {.machine = {{"UpdatesEnabled", std::int64_t{1}}}, .user = {},
       .denied = {{RegistryHive::user, "UpdateCheckMinutes"}}},
  };
  for (const auto& registry : registries) {
    const auto reading = read_registry_policies(registry.reader(), hosts);
    EXPECT_EQ(reading.policies.updates_enabled, false) << registry.denied.front().second;
    EXPECT_THAT(reading.ignored, ElementsAre(HasSubstr("policy " + registry.denied.front().second)));
  }
}

TEST(PolicyDocument, TakesNumbersBooleansTextsAndListsOfTextsAndNamesOtherMembers) {
  std::vector<std::string> ignored;
  const auto values = read_policy_document(
      R"({"UpdatesEnabled": false, "StartAtLogon": true, "UpdateCheckMinutes": 15,
          "UpdateInstallWindow": "01:00-04:00", "UpdateEndpoint": ["https://a.quorvane.app/", 1],
          "SerialPorts": ["usb-0403-6001-A9XK3", "*"]})",
      ignored);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->at("UpdatesEnabled"), RawValue(std::int64_t{0}));
  EXPECT_EQ(values->at("StartAtLogon"), RawValue(std::int64_t{1}));
  EXPECT_EQ(values->at("UpdateCheckMinutes"), RawValue(std::int64_t{15}));
  EXPECT_EQ(values->at("UpdateInstallWindow"), RawValue(std::string("01:00-04:00")));
  EXPECT_EQ(values->at("SerialPorts"), RawValue(std::vector<std::string>{"usb-0403-6001-A9XK3", "*"}));
  EXPECT_FALSE(values->contains("UpdateEndpoint"));
  EXPECT_THAT(ignored, ElementsAre(HasSubstr("policy UpdateEndpoint ignored")));

  for (const auto* broken : {"{", "[1]", "\"text\"", ""}) {
    EXPECT_FALSE(read_policy_document(broken, ignored)) << broken;
  }
}

}  // namespace
}  // namespace quorvane::config
