#include "program/machine_policy.hpp"

#include "common/log.hpp"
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

}  // namespace quorvane
