#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "update_service/update_policies.hpp"

namespace quorvane {
namespace {

using ::testing::HasSubstr;

TEST(UpdateMode, FollowsThePoliciesAndTheKindOfInstallation) {
  struct Case {
    std::optional<bool> updates_enabled;
    bool policy_endpoint;
    std::string bundle_type;
    bool per_machine;
    UpdateMode mode;
  };
  for (const auto& c : std::vector<Case>{
           {{}, false, "nsis", false, UpdateMode::full},
           {{}, false, "msi", false, UpdateMode::full},
           {false, false, "nsis", false, UpdateMode::off},
           {false, false, "msi", true, UpdateMode::off},
           {{}, false, "msi", true, UpdateMode::check_only},
           {true, false, "msi", true, UpdateMode::check_only},
           {{}, true, "msi", true, UpdateMode::check_only},
           {true, true, "msi", true, UpdateMode::full},
           {false, true, "msi", true, UpdateMode::off},
           // Only the MSI package installs per machine without its own way to update.
           {{}, false, "deb", true, UpdateMode::full},
       }) {
    config::Policies policies;
    policies.updates_enabled = c.updates_enabled;
    if (c.policy_endpoint) policies.update_endpoint = "https://it.quorvane.app/latest.json";
    EXPECT_EQ(update_mode(policies, c.bundle_type, c.per_machine), c.mode)
        << c.bundle_type << (c.per_machine ? " per machine" : " per user") << " endpoint " << c.policy_endpoint
        << " enabled " << (c.updates_enabled ? std::to_string(*c.updates_enabled) : "unset");
  }
}

TEST(UpdaterSettings, APolicyEndpointReplacesTheBuiltInOnesAndNothingElse) {
  const nlohmann::json settings = {{"endpoints", {"https://downloads.quorvane.app/a.json", "https://x.quorvane.app/b"}},
                                   {"pubkey", "KEY"}};
  EXPECT_EQ(updater_settings_under(settings, {}), settings);
  auto replaced = updater_settings_under(settings, {.update_endpoint = "https://it.quorvane.app/c.json"});
  EXPECT_EQ(replaced["endpoints"], nlohmann::json::array({"https://it.quorvane.app/c.json"}));
  EXPECT_EQ(replaced["pubkey"], "KEY");
}

TEST(UpdateTimingUnderPolicies, TheIntervalAndTheInstallWindowComeFromThePolicies) {
  UpdateTiming built_in;
  built_in.check_interval = std::chrono::minutes(360);
  const auto unchanged = timing_under(built_in, {});
  EXPECT_EQ(unchanged.check_interval, std::chrono::minutes(360));
  EXPECT_TRUE(unchanged.install_window_open());

  // A window that holds every minute of the day but one, and one that holds a single minute: at
  // most one of them can be closed now, whatever the local time is.
  config::Policies policies{.update_check_minutes = 30};
  policies.update_install_window = config::InstallWindow{0, 1439};
  const auto wide = timing_under(built_in, policies);
  EXPECT_EQ(wide.check_interval, std::chrono::minutes(30));
  policies.update_install_window = config::InstallWindow{1439, 0};
  const auto narrow = timing_under(built_in, policies);
  EXPECT_NE(wide.install_window_open(), narrow.install_window_open());
}

}  // namespace
}  // namespace quorvane
