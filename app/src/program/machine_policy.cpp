#include "program/machine_policy.hpp"

#include "common/log.hpp"
#include "config/build_settings.hpp"
#include "update/client/platform.hpp"

namespace quorvane {
namespace {

constexpr std::string_view policy_area = "policy";

}  // namespace

config::Policies apply_machine_policies(const config::Config& config, std::vector<std::string>* ignored) {
  auto reading = config::load_policies({config.download_host, config.vendor_domain});
  for (const auto& line : reading.ignored) log::warning(policy_area, line);
  if (ignored) *ignored = reading.ignored;
  const auto& policies = reading.policies;
  if (policies.update_endpoint) log::info(policy_area, "update endpoint set by policy: " + *policies.update_endpoint);
  if (policies.start_at_logon) {
    const auto executable = update::current_executable_path();
    auto done = executable ? set_start_at_logon(*policies.start_at_logon, config.product_name, *executable)
                           : std::expected<void, std::string>(std::unexpected(executable.error()));
    if (!done) log::warning(policy_area, "StartAtLogon could not be applied: " + done.error());
  }
  return policies;
}

config::TillSettings till_settings(const config::Policies& policies) {
  config::TillSettings till;
  till.on = policies.till_mode.value_or(config::build_settings::till_mode_default);
  if (!till.on) return till;
  till.allowed_sites = policies.allowed_sites.value_or(std::vector<std::string>{});
  till.exit_pin = policies.exit_pin;
  std::string sites;
  for (const auto& site : till.allowed_sites) sites += (sites.empty() ? "" : ", ") + site;
  log::info(policy_area, std::string("till mode is on; ") + (till.exit_pin ? "quitting asks for the exit PIN" : "no exit PIN is set") +
                             (sites.empty() ? "" : "; sites allowed beside the shop: " + sites));
  return till;
}

}  // namespace quorvane
