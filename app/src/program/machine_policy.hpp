#pragma once
// What the administrator's policies do to this program: read once at start-up, each unusable value
// logged once and start at logon set as the policy says. What they do to update runs is in
// update_service/update_policies.hpp.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "config/policies.hpp"
#include "config/till_settings.hpp"

namespace quorvane {

// Reads the policies, logs every ignored value (and hands the lines to `ignored` when given) and
// applies StartAtLogon.
config::Policies apply_machine_policies(const config::Config& config, std::vector<std::string>* ignored = nullptr);

// Till mode as the policies say, else as the build does; logged once when it is on.
config::TillSettings till_settings(const config::Policies& policies);

// Whether the program runs from the machine's program folder. One implementation per target.
bool installed_per_machine(std::string_view executable_path);

// Starts the program at the user's logon, or stops doing so. One implementation per target.
std::expected<void, std::string> set_start_at_logon(bool on, std::string_view product_name,
                                                    std::string_view executable_path);

}  // namespace quorvane
