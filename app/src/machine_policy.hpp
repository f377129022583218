#pragma once
// What the administrator's policies do to this program: read once at start-up, each unusable value
// logged once, start at logon set as the policy says, the update endpoint replaced, and each update
// run limited to what the policies and the kind of installation allow.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "config/policies.hpp"
#include "shell/shell.hpp"
#include "update/updater.hpp"
#include "update_flow.hpp"

namespace quorvane {

// UpdatesEnabled 0 turns updates off. A per-machine MSI installation cannot replace its own files
// from a user's program, so it only checks, unless a policy endpoint with UpdatesEnabled 1 says
// the administrator serves it updates it may install.
UpdateMode update_mode(const config::Policies& policies, std::string_view bundle_type, bool installed_per_machine);

// The updater's settings with a policy endpoint in place of the built-in endpoints.
nlohmann::json updater_settings_under(nlohmann::json settings, const config::Policies& policies);

// Reads the policies, logs every ignored value and applies StartAtLogon.
config::Policies apply_machine_policies(const config::Config& config);

// The update timing with the policies' check interval and install window in place of the built-in ones.
UpdateTiming timing_under(UpdateTiming timing, const config::Policies& policies);

// Whether the program runs from the machine's program folder. One implementation per target.
bool installed_per_machine(std::string_view executable_path);

// Starts the program at the user's logon, or stops doing so. One implementation per target.
std::expected<void, std::string> set_start_at_logon(bool on, std::string_view product_name,
                                                    std::string_view executable_path);

}  // namespace quorvane
