#include <gtest/gtest.h>

#include "shell/permission_decision.hpp"

namespace quorvane::shell {
namespace {

TEST(PermissionDecision, RefusesEveryRequestUnlessAPolicyGrantsItToTheApplicationsPages) {
  const PermissionSettings none{"pos.quorvane.app", "quorvane.app", {}, false};
  const PermissionSettings granted{"pos.quorvane.app", "quorvane.app", {PermissionKind::geolocation, PermissionKind::camera}, true};
  struct Case {
    const PermissionSettings* settings;
    PermissionKind kind;
    std::string address;
    bool granted;
  };
  const std::vector<Case> cases = {
      {&none, PermissionKind::geolocation, "https://pos.quorvane.app/till", false},
      {&none, PermissionKind::notifications, "https://pos.quorvane.app/till", false},
      {&none, PermissionKind::microphone, "https://pos.quorvane.app/till", false},
      {&none, PermissionKind::clipboard_read, "https://pos.quorvane.app/till", false},
      {&none, PermissionKind::midi, "https://pos.quorvane.app/till", false},
      {&none, PermissionKind::device_info, "https://pos.quorvane.app/till", false},
      {&granted, PermissionKind::geolocation, "https://pos.quorvane.app/till", true},
      {&granted, PermissionKind::geolocation, "https://deli.shop.quorvane.app/", true},
      {&granted, PermissionKind::camera, "https://POS.quorvane.app:8443/", true},
      {&granted, PermissionKind::notifications, "https://pos.quorvane.app/till", false},  // not the one granted
      {&granted, PermissionKind::geolocation, "http://pos.quorvane.app/till", false},
      {&granted, PermissionKind::geolocation, "https://quorvane.app/", false},
      {&granted, PermissionKind::geolocation, "https://evil.test/", false},
      {&granted, PermissionKind::geolocation, "https://pos.quorvane.app.evil.test/", false},
      {&granted, PermissionKind::geolocation, "https://evil.test/?https://pos.quorvane.app", false},
      {&granted, PermissionKind::geolocation, "https://pos.quorvane.app@evil.test/", false},
      {&granted, PermissionKind::geolocation, "http://127.0.0.1:1420/", false},  // the local page
      {&granted, PermissionKind::other, "https://pos.quorvane.app/", false},
      // Local network access follows the device list, never a policy of names.
      {&granted, PermissionKind::local_network_access, "https://pos.quorvane.app/till", true},
      {&granted, PermissionKind::local_network_access, "https://evil.test/", false},
      {&none, PermissionKind::local_network_access, "https://pos.quorvane.app/till", false},
  };
  for (const auto& c : cases) {
    const auto answer = decide_permission(*c.settings, {c.kind, c.address, {}});
    EXPECT_EQ(answer.granted, c.granted) << permission_name(c.kind) << " " << c.address << ": " << answer.log_line;
  }
}

TEST(PermissionDecision, ARefusalIsOneLineNamingThePermissionAndTheOriginButNoPath) {
  const PermissionSettings none{"pos.quorvane.app", "quorvane.app", {}, false};
  EXPECT_EQ(decide_permission(none, {PermissionKind::notifications, "https://pos.quorvane.app/till?card=1234", {}}).log_line,
            "permission notifications for https://pos.quorvane.app refused: no policy grants it");
  EXPECT_EQ(decide_permission(none, {PermissionKind::other, "https://pos.quorvane.app/", "WebKitPointerLockPermissionRequest"}).log_line,
            "permission other (WebKitPointerLockPermissionRequest) for https://pos.quorvane.app refused: the shell grants no such permission");
}

TEST(PermissionDecision, ThePolicyNamesEachGrantablePermission) {
  for (const auto* name : {"geolocation", "notifications", "camera", "microphone", "clipboard-read", "midi", "device-info"}) {
    const auto kind = grantable_permission_named(name);
    ASSERT_TRUE(kind) << name;
    EXPECT_EQ(permission_name(*kind), name);
  }
  for (const auto* name : {"local-network-access", "other", "Geolocation", "clipboard_read", ""})
    EXPECT_FALSE(grantable_permission_named(name)) << name;
}

}  // namespace
}  // namespace quorvane::shell
