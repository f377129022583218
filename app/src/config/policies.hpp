#pragma once
// Settings an administrator fixes for a machine or a user: read once at start-up, stronger than the
// built-in configuration, never changeable by a page. A value that cannot be used is left out and
// named in one log line, so a mistyped policy never stops a till.
//
// Windows reads values under HKLM\SOFTWARE\Policies\quorvane, then HKCU\SOFTWARE\Policies\quorvane
// (the machine's value wins per name); Linux reads one JSON object from the policy file.
// The update key is never a policy: a policy may point the program at another manifest of the
// vendor, never at another publisher's updates.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane::config {

// Every policy the program reads, by the name an administrator writes.
inline constexpr std::array<std::string_view, 14> policy_names{
    "UpdatesEnabled", "UpdateCheckMinutes", "UpdateInstallWindow", "UpdateEndpoint", "StartAtLogon",
    "JournalCapacityMiB", "SerialPorts",
    "HealthEndpoint", "HealthReports",
    "NetworkDevices", "GrantedPermissions",
    "TillMode", "AllowedSites", "ExitPin"};

inline constexpr int max_update_check_minutes = 7 * 24 * 60;

// The sales journal's room per origin, in MiB.
inline constexpr int min_journal_capacity_mib = 16;
inline constexpr int max_journal_capacity_mib = 4096;

// A daily span of local time in minutes after midnight; it wraps past midnight when the end comes
// before the start ("22:00-05:00").
struct InstallWindow {
  int start_minute = 0;
  int end_minute = 0;
  bool contains(int minute_of_day) const;
};

struct Policies {
  std::optional<bool> updates_enabled;
  std::optional<int> update_check_minutes;
  std::optional<InstallWindow> update_install_window;
  std::optional<std::string> update_endpoint;
  std::optional<bool> start_at_logon;
  std::optional<int> journal_capacity_mib;
  // The serial ports pages may use: port ids, USB "vendor_id:product_id" pairs or "*". Without it,
  // a person at the till chooses.
  std::optional<std::vector<std::string>> serial_ports;
  // Health reports go to the collector at health_endpoint (https, on the vendor's domain) only
  // when health_reports is also true.
  std::optional<std::string> health_endpoint;
  std::optional<bool> health_reports;
  // The network devices pages may reach ("host:port", "address/prefix:port", "address/prefix:port-port");
  // it takes the place of the build's list.
  std::optional<std::vector<std::string>> network_devices;
  // The web view permissions granted to the application's pages (geolocation, notifications, camera,
  // microphone, clipboard-read, midi, device-info); every other request is refused.
  std::optional<std::vector<std::string>> granted_permissions;
  // Till mode: the window shows the shop and nothing else.
  std::optional<bool> till_mode;
  // Origins ("https://login.example.com", no path) the main window may show beyond the application
  // host and the vendor's subdomains, as written by parse_site_origin.
  std::optional<std::vector<std::string>> allowed_sites;
  // The hash an exit from till mode asks the PIN of, as libsodium's crypto_pwhash_str writes it.
  std::optional<std::string> exit_pin;

  // Whether a policy decides anything about updates.
  bool managed() const;
};

// A value as the store holds it: a registry DWORD or JSON number, a text, or a list of texts (a
// REG_MULTI_SZ or a JSON array of strings).
using RawValue = std::variant<std::int64_t, std::string, std::vector<std::string>>;
using RawValues = std::map<std::string, RawValue, std::less<>>;

// The hosts a policy endpoint may name: the download host itself or any subdomain of the vendor domain.
struct EndpointHosts {
  std::string download_host;
  std::string vendor_domain;
};

struct PolicyReading {
  Policies policies;
  std::vector<std::string> ignored;  // one log line per value left out, naming it
};

// The policies of a store that exists but cannot be read, with `why` as the log line. Every policy
// that restricts the till takes its restricting value (today: updates off), since the store may
// hold what the administrator set and an unreadable store must not hand back what it took away.
PolicyReading unreadable_policies(std::string why);

// Turns raw values into policies; unknown names and malformed values go to `ignored`.
PolicyReading parse_policies(const RawValues& values, const EndpointHosts& hosts);

// "HH:MM-HH:MM" in 24-hour time; the two ends differ.
std::optional<InstallWindow> parse_install_window(std::string_view text);

// "scheme://host[:port]" in lower case without a default port, for an https origin with no user,
// path (beyond "/"), query or fragment; nothing for anything else.
std::optional<std::string> parse_site_origin(std::string_view text);

// Whether `hash` is a password hash of libsodium's crypto_pwhash_str that it can check a PIN against.
bool is_pin_hash(std::string_view hash);

// The policy file's object: numbers, booleans (as 0 and 1), texts and arrays of texts by name. A member of another
// type is kept out and named in `ignored`.
std::expected<RawValues, std::string> read_policy_document(std::string_view document,
                                                           std::vector<std::string>& ignored);

enum class RegistryHive { machine, user };
// One value of the policy key in a hive: nothing when the key or the value does not exist, a
// failure when it exists but cannot be read (access denied, among others).
using RegistryValue = std::expected<std::optional<RawValue>, std::string>;
using RegistryReader = std::function<RegistryValue(RegistryHive, std::string_view name)>;
// Each known name from the machine's key, else from the user's; the first failure to read one.
std::expected<RawValues, std::string> read_registry_values(const RegistryReader& reader);
// The policies of both hives; unreadable_policies when a value could not be read.
PolicyReading read_registry_policies(const RegistryReader& reader, const EndpointHosts& hosts);

// The policies of this machine and user, read from the target's store.
PolicyReading load_policies(const EndpointHosts& hosts);

}  // namespace quorvane::config
