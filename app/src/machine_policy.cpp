#include "machine_policy.hpp"

#include <ctime>

#include "common/log.hpp"
#include "update_flow.hpp"

namespace quorvane {
namespace {

constexpr std::string_view policy_area = "policy";

int local_minute_of_day() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local.tm_hour * 60 + local.tm_min;
}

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
  for (const auto& line : reading.ignored) log::warning(policy_area, line);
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

UpdateTiming timing_under(UpdateTiming timing, const config::Policies& policies) {
  if (policies.update_check_minutes) timing.check_interval = std::chrono::minutes(*policies.update_check_minutes);
  if (policies.update_install_window) {
    timing.install_window_open = [window = *policies.update_install_window] {
      return window.contains(local_minute_of_day());
    };
  }
  return timing;
}

}  // namespace quorvane
