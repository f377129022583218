#include "machine_policy.hpp"

#include "common/log.hpp"
#include "update_flow.hpp"

namespace quorvane {
namespace {

constexpr std::string_view area = "policy";

}  // namespace

UpdateMode update_mode(const config::Policies& policies, std::string_view bundle_type, bool per_machine) {
  if (policies.updates_enabled == false) return UpdateMode::off;
  if (bundle_type == "msi" && per_machine && !(policies.update_endpoint && policies.updates_enabled == true)) {
    return UpdateMode::check_only;
  }
  return UpdateMode::full;
}

nlohmann::json updater_settings_under(nlohmann::json settings, const config::Policies& policies) {
  if (policies.update_endpoint && settings.is_object()) {
    settings["endpoints"] = nlohmann::json::array({*policies.update_endpoint});
  }
  return settings;
}

config::Policies apply_machine_policies(const config::Config& config) {
  auto reading = config::load_policies({config.download_host, config.vendor_domain});
  for (const auto& line : reading.ignored) log::warning(area, line);
  const auto& policies = reading.policies;
  if (policies.update_endpoint) log::info(area, "update endpoint set by policy: " + *policies.update_endpoint);
  if (policies.start_at_logon) {
    const auto executable = update::current_executable_path();
    auto done = executable ? set_start_at_logon(*policies.start_at_logon, config.product_name, *executable)
                           : std::expected<void, std::string>(std::unexpected(executable.error()));
    if (!done) log::warning(area, "StartAtLogon could not be applied: " + done.error());
  }
  return policies;
}

void run_update_under(UpdateMode mode, shell::App app, const update::Updater& updater) {
  constexpr std::string_view update_area = "update";
  if (mode == UpdateMode::off) return log::info(update_area, "updates turned off by policy: nothing requested");
  if (mode == UpdateMode::full) return check_and_install_update(std::move(app), updater);

  auto client = updater.configured_client();
  if (!client) return log::warning(update_area, "not configured: " + client.error());
  auto offer = client->check();
  if (!offer) return log::warning(update_area, "check failed: " + offer.error());
  log::info(update_area, *offer ? "offered version " + (**offer).version : std::string("no update"));
  log::info(update_area, "managed installation: updates come from the administrator");
}

}  // namespace quorvane
