#include "shell/permission_decision.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "common/ascii.hpp"
#include "shell/reconnect.hpp"

namespace quorvane::shell {

namespace {

constexpr std::array<std::pair<PermissionKind, std::string_view>, 9> kind_names{{
    {PermissionKind::geolocation, "geolocation"},
    {PermissionKind::notifications, "notifications"},
    {PermissionKind::camera, "camera"},
    {PermissionKind::microphone, "microphone"},
    {PermissionKind::clipboard_read, "clipboard-read"},
    {PermissionKind::midi, "midi"},
    {PermissionKind::device_info, "device-info"},
    {PermissionKind::local_network_access, "local-network-access"},
    {PermissionKind::other, "other"},
}};

// The host of an absolute address, lower case; empty when it has none.
std::string host_of(std::string_view address) {
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto rest = address.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.starts_with("[")) return ascii_lowercase(rest.substr(0, rest.find(']') + 1));
  return ascii_lowercase(rest.substr(0, rest.find(':')));
}

}  // namespace

std::optional<PermissionKind> grantable_permission_named(std::string_view name) {
  for (const auto& [kind, text] : kind_names)
    if (text == name && kind != PermissionKind::local_network_access && kind != PermissionKind::other) return kind;
  return std::nullopt;
}

std::string_view permission_name(PermissionKind kind) {
  for (const auto& [k, text] : kind_names)
    if (k == kind) return text;
  return "other";
}

bool is_application_page(const PermissionSettings& settings, std::string_view address) {
  if (!ascii_lowercase(address.substr(0, 8)).starts_with("https://")) return false;
  const auto host = host_of(address);
  if (host.empty()) return false;
  const auto domain = ascii_lowercase(settings.vendor_domain);
  return host == ascii_lowercase(settings.app_host) || (!domain.empty() && host.size() > domain.size() + 1 &&
                                               host.ends_with("." + domain));
}

PermissionAnswer decide_permission(const PermissionSettings& settings, const PermissionRequest& request) {
  const bool app_page = is_application_page(settings, request.address);
  std::string what(permission_name(request.kind));
  if (request.kind == PermissionKind::other && !request.engine_name.empty()) what += " (" + request.engine_name + ")";
  const auto line = [&](bool granted, std::string_view why) {
    return PermissionAnswer{granted, "permission " + what + " for " + log_origin(request.address) +
                                         (granted ? " granted" : " refused") + ": " + std::string(why)};
  };
  if (request.kind == PermissionKind::local_network_access) {
    if (!app_page) return line(false, "not a page of the application");
    if (!settings.network_devices) return line(false, "no network device is listed");
    return line(true, "the application's page reaches the listed network devices");
  }
  if (request.kind == PermissionKind::other) return line(false, "the shell grants no such permission");
  if (std::ranges::find(settings.granted, request.kind) == settings.granted.end()) return line(false, "no policy grants it");
  if (!app_page) return line(false, "not a page of the application");
  return line(true, "granted by policy to the application's pages");
}

}  // namespace quorvane::shell
