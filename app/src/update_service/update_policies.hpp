#pragma once
// What the administrator's policies leave update runs to do: the mode, the endpoint and the timing.
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/policies.hpp"
#include "update_service/update_service.hpp"

namespace quorvane {

// UpdatesEnabled 0 turns updates off. A per-machine MSI installation cannot replace its own files
// from a user's program, so it only checks, unless a policy endpoint with UpdatesEnabled 1 says
// the administrator serves it updates it may install.
UpdateMode update_mode(const config::Policies& policies, std::string_view bundle_type, bool installed_per_machine);

// The updater's settings with a policy endpoint in place of the built-in endpoints.
nlohmann::json updater_settings_under(nlohmann::json settings, const config::Policies& policies);

// The update timing with the policies' check interval and install window in place of the built-in ones.
UpdateTiming timing_under(UpdateTiming timing, const config::Policies& policies);

}  // namespace quorvane
