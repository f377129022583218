#pragma once
// The update client's settings, read from the "updater" entry of the built-in configuration and
// checked once at start-up.
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/handoff/installer_arguments.hpp"

namespace quorvane::update {

// The Windows settings are what the hand-off takes, as they stand.
using handoff::InstallMode;
using WindowsSettings = handoff::WindowsInstallSettings;

struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  WindowsSettings windows;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  int check_interval_minutes = 360;    // between checks of a running program; 0: none
  int install_when_idle_minutes = 10;  // input-free time before a ready update installs itself
};

// Fails when a member has the wrong type, an endpoint is not an https address (unless insecure
// transport is allowed), or `pubkey` is missing: start-up treats any failure as fatal.
std::expected<Settings, std::string> read_settings(const nlohmann::json& value);

}  // namespace quorvane::update
