#include "config/policies.hpp"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "common/http_url.hpp"

namespace quorvane::config {
namespace {

std::string shown(const RawValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (const auto* list = std::get_if<std::vector<std::string>>(&value)) return nlohmann::json(*list).dump();
  return nlohmann::json(std::get<std::string>(value)).dump();
}

// An integer written as a number, or as a text of decimal digits (a REG_SZ holding "30").
std::optional<std::int64_t> integer(const RawValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  if (!std::holds_alternative<std::string>(value)) return {};
  const auto& text = std::get<std::string>(value);
  std::int64_t out = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || text.front() == '-') return {};
  return out;
}

std::optional<bool> switch_value(const RawValue& value) {
  const auto number = integer(value);
  if (number == 0) return false;
  if (number == 1) return true;
  return {};
}

std::optional<int> minutes(const RawValue& value) {
  const auto number = integer(value);
  if (!number || *number < 1 || *number > max_update_check_minutes) return {};
  return static_cast<int>(*number);
}

bool host_allowed(std::string_view host, const EndpointHosts& hosts) {
  if (host == hosts.download_host) return true;
  const std::string suffix = "." + hosts.vendor_domain;
  return !hosts.vendor_domain.empty() && host.size() > suffix.size() && host.ends_with(suffix);
}

// Why the endpoint cannot be used, or nothing when it can.
std::optional<std::string> endpoint_fault(const RawValue& value, const EndpointHosts& hosts) {
  const auto* text = std::get_if<std::string>(&value);
  if (!text) return "is not an address";
  const auto url = quorvane::parse_url(*text);
  if (!url) return "is not an address: " + url.error();
  if (url->scheme != "https") return "does not use https";
  if (!url->userinfo.empty()) return "carries a user name";
  if (!host_allowed(url->host, hosts)) {
    return "names the host " + url->host + ", which is neither " + hosts.download_host + " nor a subdomain of " +
           hosts.vendor_domain;
  }
  return {};
}

int two_digits(std::string_view text) {
  if (text.size() != 2 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return -1;
  return (text[0] - '0') * 10 + (text[1] - '0');
}

std::optional<int> minute_of_day(std::string_view text) {
  if (text.size() != 5 || text[2] != ':') return {};
  const int hours = two_digits(text.substr(0, 2));
  const int minutes = two_digits(text.substr(3, 2));
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return {};
  return hours * 60 + minutes;
}

// A text or a list of texts as a list; a single text stands for a list of one, as a REG_SZ written by
// hand would hold it.
std::vector<std::string> entries_of(const RawValue& value) {
  if (const auto* list = std::get_if<std::vector<std::string>>(&value)) return *list;
  if (const auto* text = std::get_if<std::string>(&value)) return {*text};
  return {};
}

}  // namespace

std::optional<std::string> parse_site_origin(std::string_view text) {
  if (text.find('#') != std::string_view::npos) return {};
  const auto url = quorvane::parse_url(text);
  if (!url || url->scheme != "https" || !url->userinfo.empty() || url->host.empty() || url->target != "/") return {};
  return url->text().substr(0, url->text().size() - 1);
}

bool is_pin_hash(std::string_view hash) {
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES || hash.find('\0') != std::string_view::npos) return false;
  if (!hash.starts_with("$argon2id$") && !hash.starts_with("$argon2i$")) return false;
  // libsodium reads a hash cut short as one, so its salt and digest are held to the lengths it
  // writes: 16 and 32 bytes in unpadded Base64.
  const auto digest_at = hash.rfind('$');
  const auto salt_at = hash.rfind('$', digest_at - 1);
  auto base64 = [](std::string_view text, std::size_t size) {
    return text.size() == size && std::ranges::all_of(text, [](char c) {
             return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
           });
  };
  if (salt_at == std::string_view::npos || !base64(hash.substr(salt_at + 1, digest_at - salt_at - 1), 22) ||
      !base64(hash.substr(digest_at + 1), 43))
    return false;
  if (sodium_init() < 0) return false;
  // -1 means libsodium cannot read the text as one of its hashes; 0 and 1 that it can.
  const std::string text(hash);
  return crypto_pwhash_str_needs_rehash(text.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

bool InstallWindow::contains(int minute_of_day) const {
  if (start_minute <= end_minute) return minute_of_day >= start_minute && minute_of_day < end_minute;
  return minute_of_day >= start_minute || minute_of_day < end_minute;
}

bool Policies::managed() const {
  return updates_enabled || update_check_minutes || update_install_window || update_endpoint;
}

std::optional<InstallWindow> parse_install_window(std::string_view text) {
  if (text.size() != 11 || text[5] != '-') return {};
  const auto start = minute_of_day(text.substr(0, 5));
  const auto end = minute_of_day(text.substr(6));
  if (!start || !end || *start == *end) return {};
  return InstallWindow{*start, *end};
}

PolicyReading parse_policies(const RawValues& values, const EndpointHosts& hosts) {
  PolicyReading out;
  auto ignore = [&out](std::string_view name, const RawValue& value, std::string_view why) {
    out.ignored.push_back("policy " + std::string(name) + " ignored: " + shown(value) + " " + std::string(why));
  };
  for (const auto& [name, value] : values) {
    if (name == "UpdatesEnabled" || name == "StartAtLogon") {
      const auto on = switch_value(value);
      if (!on) {
        ignore(name, value, "is neither 0 nor 1");
      } else {
        (name == "UpdatesEnabled" ? out.policies.updates_enabled : out.policies.start_at_logon) = *on;
      }
    } else if (name == "UpdateCheckMinutes") {
      out.policies.update_check_minutes = minutes(value);
      if (!out.policies.update_check_minutes) {
        ignore(name, value, "is not a whole number of minutes from 1 to " + std::to_string(max_update_check_minutes));
      }
    } else if (name == "UpdateInstallWindow") {
      const auto* text = std::get_if<std::string>(&value);
      out.policies.update_install_window = text ? parse_install_window(*text) : std::nullopt;
      if (!out.policies.update_install_window) ignore(name, value, "is not a span of local time \"HH:MM-HH:MM\"");
    } else if (name == "UpdateEndpoint") {
      if (const auto fault = endpoint_fault(value, hosts)) {
        ignore(name, value, *fault);
      } else {
        out.policies.update_endpoint = std::get<std::string>(value);
      }
    } else if (name == "JournalCapacityMiB") {
      const auto number = integer(value);
      if (!number || *number < min_journal_capacity_mib || *number > max_journal_capacity_mib) {
        ignore(name, value, "is not a whole number of MiB from 16 to 4096");
      } else {
        out.policies.journal_capacity_mib = static_cast<int>(*number);
      }
    } else if (name == "SerialPorts") {
      auto entries = entries_of(value);
      if (entries.empty() || std::ranges::any_of(entries, [](const std::string& e) { return e.empty(); })) {
        ignore(name, value, "is not a list of port ids, vendor_id:product_id pairs or \"*\"");
      } else {
        out.policies.serial_ports = std::move(entries);
      }
    } else if (name == "HealthEndpoint") {
      if (auto fault = endpoint_fault(value, hosts)) {
        ignore(name, value, *fault);
      } else if (std::get<std::string>(value).find_first_of("?#") != std::string::npos) {
        ignore(name, value, "carries a query or a fragment");
      } else {
        out.policies.health_endpoint = std::get<std::string>(value);
      }
    } else if (name == "HealthReports") {
      out.policies.health_reports = switch_value(value);
      if (!out.policies.health_reports) ignore(name, value, "is neither 0 nor 1");
    } else if (name == "NetworkDevices" || name == "GrantedPermissions") {
      // Each entry is judged where it is used; an empty list stands, since it says "none".
      std::vector<std::string> entries;
      const auto* list = std::get_if<std::vector<std::string>>(&value);
      const auto* text = std::get_if<std::string>(&value);
      if (list) entries = *list;
      else if (text && !text->empty()) entries = {*text};
      if ((!list && !text) || std::ranges::any_of(entries, [](const std::string& e) { return e.empty(); })) {
        ignore(name, value, "is not a list of texts");
      } else {
        (name == "NetworkDevices" ? out.policies.network_devices : out.policies.granted_permissions) = std::move(entries);
      }
    } else if (name == "TillMode") {
      out.policies.till_mode = switch_value(value);
      if (!out.policies.till_mode) ignore(name, value, "is neither 0 nor 1");
    } else if (name == "AllowedSites") {
      // One malformed entry leaves the whole list out: a till shows fewer sites, never a site the
      // administrator did not mean.
      std::vector<std::string> origins;
      for (const auto& entry : entries_of(value)) {
        if (auto origin = parse_site_origin(entry)) origins.push_back(std::move(*origin));
        else origins.clear();
        if (origins.empty()) break;
      }
      if (origins.empty()) {
        ignore(name, value, "is not a list of https origins such as \"https://login.example.com\"");
      } else {
        out.policies.allowed_sites = std::move(origins);
      }
    } else if (name == "ExitPin") {
      const auto* text = std::get_if<std::string>(&value);
      if (!text || !is_pin_hash(*text)) {
        // The value is never written to the log: it is a hash an attacker could try PINs against.
        out.ignored.push_back("policy ExitPin ignored: it is not a PIN hash written by quorvane-admin hash-pin");
      } else {
        out.policies.exit_pin = *text;
      }
    } else {
      out.ignored.push_back("policy " + name + " ignored: the program reads no such policy");
    }
  }
  return out;
}

std::expected<RawValues, std::string> read_policy_document(std::string_view document,
                                                           std::vector<std::string>& ignored) {
  const auto parsed = nlohmann::json::parse(document, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected("the policy file is not JSON");
  if (!parsed.is_object()) return std::unexpected("the policy file does not hold a JSON object");
  RawValues out;
  for (const auto& [name, value] : parsed.items()) {
    if (value.is_boolean()) {
      out.emplace(name, std::int64_t{value.get<bool>() ? 1 : 0});
    } else if (value.is_number_integer()) {
      out.emplace(name, value.get<std::int64_t>());
    } else if (value.is_string()) {
      out.emplace(name, value.get<std::string>());
    } else if (value.is_array() && std::ranges::all_of(value, [](const nlohmann::json& e) { return e.is_string(); })) {
      out.emplace(name, value.get<std::vector<std::string>>());
    } else {
      ignored.push_back("policy " + name + " ignored: " + value.dump() + " is neither a number, a text nor a list of texts");
    }
  }
  return out;
}

std::expected<RawValues, std::string> read_registry_values(const RegistryReader& reader) {
  RawValues out;
  for (const auto name : policy_names) {
    auto value = reader(RegistryHive::machine, name);
    // A machine value that cannot be read is not replaced by the user's: the user could write one.
    if (value && !*value) value = reader(RegistryHive::user, name);
    if (!value) return std::unexpected("policy " + std::string(name) + " cannot be read: " + value.error());
    if (*value) out.emplace(std::string(name), std::move(**value));
  }
  return out;
}

PolicyReading read_registry_policies(const RegistryReader& reader, const EndpointHosts& hosts) {
  const auto values = read_registry_values(reader);
  if (!values) return unreadable_policies(values.error());
  return parse_policies(*values, hosts);
}

PolicyReading unreadable_policies(std::string why) {
  PolicyReading out;
  out.policies.updates_enabled = false;
  out.ignored.push_back(std::move(why) + "; updates stay off until the policies can be read");
  return out;
}

}  // namespace quorvane::config
