#pragma once
// The update client's settings, read from the "updater" entry of the built-in configuration and
// checked once at start-up.
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::update {

enum class InstallMode { basic_ui, quiet, passive };

struct WindowsSettings {
  InstallMode install_mode = InstallMode::passive;
  std::vector<std::string> installer_args;
};

struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  WindowsSettings windows;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
};

// Fails when a member has the wrong type, an endpoint is not an https address (unless insecure
// transport is allowed), or `pubkey` is missing: start-up treats any failure as fatal.
std::expected<Settings, std::string> read_settings(const nlohmann::json& value);

}  // namespace quorvane::update
