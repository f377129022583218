#pragma once
// The built-in configuration: fixed at build time, parsed once at start-up, read-only after.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::config {

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  bool maximized = false;
  bool fullscreen = false;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  // Set by the shell, never by the configuration: the window is a till's (no engine menu, tools,
  // zoom, history gestures or downloads; no decorations).
  bool till_mode = false;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string authors;
  std::string description;
  std::vector<WindowConfig> windows;
  bool with_global_api = false;
  std::optional<std::string> csp;  // none: no Content-Security-Policy header on local pages
  bool freeze_prototype = false;
  std::string frontend_dist;
  std::string app_host;
  std::string vendor_domain;
  std::string download_host;
  std::vector<std::string> icons;
  // Plug-in name to its settings, as written in the configuration ("updater" only).
  std::map<std::string, nlohmann::json> plugins;
  // The network devices pages may reach when no policy says (entries as the NetworkDevices policy's).
  std::vector<std::string> network_devices;

  const WindowConfig* window(std::string_view label) const;
};

// Reads a configuration document; fails with a description of the first fault.
std::expected<Config, std::string> parse_config(std::string_view document);

// The configuration document embedded by the build, with the deployment's settings filled in.
std::string_view embedded_document();

// The default window icon: the first image of icons/icon.ico as 16x16 8-bit RGBA.
struct Icon {
  std::span<const unsigned char> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Icon default_window_icon();

// Settings of test and demo builds; both are empty in release builds.
std::string_view test_ca_file();

}  // namespace quorvane::config
