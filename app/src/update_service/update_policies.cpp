#include "update_service/update_policies.hpp"

#include <ctime>

namespace quorvane {
namespace {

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
