#pragma once
// The answer to every permission request of the web view: the shell decides, so no prompt ever
// reaches a cashier who could click it the wrong way. Both backends map their engine's request to
// a PermissionRequest and carry out the answer.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::shell {

enum class PermissionKind {
  geolocation,
  notifications,
  camera,
  microphone,
  clipboard_read,
  midi,
  device_info,
  local_network_access,
  other,
};

// The names the GrantedPermissions policy writes: "geolocation", "notifications", "camera",
// "microphone", "clipboard-read", "midi", "device-info" (local network access is never granted by
// name: the network device list decides it).
std::optional<PermissionKind> grantable_permission_named(std::string_view name);
std::string_view permission_name(PermissionKind kind);

struct PermissionRequest {
  PermissionKind kind = PermissionKind::other;
  std::string address;      // of the page that asks, as the engine reports it
  std::string engine_name;  // the engine's own name for a request of another kind, for the log
};

struct PermissionSettings {
  std::string app_host;
  std::string vendor_domain;
  std::vector<PermissionKind> granted;  // to the application's pages
  bool network_devices = false;         // whether any network device is listed
};

struct PermissionAnswer {
  bool granted = false;
  std::string log_line;
};

// The application's pages are https pages on the app host or a subdomain of the vendor domain.
bool is_application_page(const PermissionSettings& settings, std::string_view address);

PermissionAnswer decide_permission(const PermissionSettings& settings, const PermissionRequest& request);

}  // namespace quorvane::shell
