#include "update/client/settings.hpp"

#include "common/http_url.hpp"

namespace quorvane::update {
namespace {

using nlohmann::json;

std::expected<void, std::string> read_flag(const json& object, const char* key, bool& out) {
  const auto it = object.find(key);
  if (it == object.end()) return {};
  if (!it->is_boolean()) return std::unexpected(std::string("updater.") + key + " is not a boolean");
  out = it->get<bool>();
  return {};
}

std::expected<void, std::string> read_minutes(const json& object, const char* key, int& out) {
  const auto it = object.find(key);
  if (it == object.end()) return {};
  // A week is far beyond any sensible value, and keeps every wait well inside the timers' range.
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 7 * 24 * 60)
    return std::unexpected(std::string("updater.") + key + " is not a whole number of minutes from 0 to 10080");
  out = it->get<int>();
  return {};
}

std::expected<std::vector<std::string>, std::string> read_texts(const json& value, const char* where) {
  if (!value.is_array()) return std::unexpected(std::string(where) + " is not a list");
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return std::unexpected(std::string(where) + " holds something that is not a text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<WindowsSettings, std::string> read_windows(const json& value) {
  if (!value.is_object()) return std::unexpected("updater.windows is not an object");
  WindowsSettings w;
  if (const auto mode = value.find("installMode"); mode != value.end()) {
    if (!mode->is_string()) return std::unexpected("updater.windows.installMode is not a text");
    const auto& m = mode->get_ref<const std::string&>();
    if (m == "basicUi") w.install_mode = InstallMode::basic_ui;
    else if (m == "quiet") w.install_mode = InstallMode::quiet;
    else if (m == "passive") w.install_mode = InstallMode::passive;
    else return std::unexpected("updater.windows.installMode \"" + m + "\" is none of basicUi, quiet and passive");
  }
  if (const auto args = value.find("installerArgs"); args != value.end()) {
    auto texts = read_texts(*args, "updater.windows.installerArgs");
    if (!texts) return std::unexpected(texts.error());
    w.installer_args = std::move(*texts);
  }
  return w;
}

}  // namespace

std::expected<Settings, std::string> read_settings(const json& value) {
  if (!value.is_object()) return std::unexpected("the updater settings are not an object");
  Settings s;
  if (auto r = read_flag(value, "dangerousInsecureTransportProtocol", s.dangerous_insecure_transport_protocol); !r)
    return std::unexpected(r.error());
  if (auto r = read_flag(value, "dangerousAcceptInvalidCerts", s.dangerous_accept_invalid_certs); !r)
    return std::unexpected(r.error());
  if (auto r = read_flag(value, "dangerousAcceptInvalidHostnames", s.dangerous_accept_invalid_hostnames); !r)
    return std::unexpected(r.error());

  if (auto r = read_minutes(value, "checkIntervalMinutes", s.check_interval_minutes); !r)
    return std::unexpected(r.error());
  if (auto r = read_minutes(value, "installWhenIdleMinutes", s.install_when_idle_minutes); !r)
    return std::unexpected(r.error());

  if (const auto endpoints = value.find("endpoints"); endpoints != value.end()) {
    auto texts = read_texts(*endpoints, "updater.endpoints");
    if (!texts) return std::unexpected(texts.error());
    s.endpoints = std::move(*texts);
  }
  for (const auto& endpoint : s.endpoints) {
    const auto url = parse_url(endpoint);
    if (!url) return std::unexpected("the update endpoint \"" + endpoint + "\" is unusable: " + url.error());
    if (url->scheme != "https" && !s.dangerous_insecure_transport_protocol)
      return std::unexpected("the update endpoint \"" + endpoint + "\" does not use https");
  }

  const auto pubkey = value.find("pubkey");
  if (pubkey == value.end()) return std::unexpected("updater.pubkey is missing");
  if (!pubkey->is_string()) return std::unexpected("updater.pubkey is not a text");
  s.pubkey = pubkey->get<std::string>();

  if (const auto windows = value.find("windows"); windows != value.end()) {
    auto w = read_windows(*windows);
    if (!w) return std::unexpected(w.error());
    s.windows = std::move(*w);
  }
  return s;
}

}  // namespace quorvane::update
