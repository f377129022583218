#include <gtest/gtest.h>

#include <string>

#include "context.hpp"

namespace quorvane {
namespace {

std::string port_suffix() {
  const std::string port = QUORVANE_TEST_APP_PORT;
  return port.empty() ? "" : ":" + port;
}

TEST(Configuration, IdentityAndPackage) {
  const auto context = create_context();
  ASSERT_TRUE(context) << context.error();
  const auto& c = context->config;
  EXPECT_EQ(c.product_name, "quorvane");
  EXPECT_EQ(c.version, "0.1.1");
  EXPECT_EQ(c.identifier, "com.quorvane.pos");
  EXPECT_EQ(c.authors, "quorvane");
  EXPECT_EQ(c.description, "quorvane POS for Windows");
  EXPECT_EQ(c.app_host, QUORVANE_TEST_APP_HOST);
  EXPECT_EQ(c.vendor_domain, QUORVANE_TEST_VENDOR_DOMAIN);
  EXPECT_EQ(c.download_host, QUORVANE_TEST_DOWNLOAD_HOST);
}

TEST(Configuration, MainWindow) {
  const auto context = create_context();
  ASSERT_TRUE(context);
  const auto& c = context->config;
  ASSERT_EQ(c.windows.size(), 1u);
  const auto* w = c.window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(c.window("Main"), nullptr);
  EXPECT_TRUE(w->create);
  EXPECT_EQ(w->url, "https://" + std::string(QUORVANE_TEST_APP_HOST) + port_suffix() + "/login");
  EXPECT_EQ(w->title, "quorvane");
  EXPECT_EQ(w->width, 1400);
  EXPECT_EQ(w->height, 900);
  EXPECT_EQ(w->min_width, 900);
  EXPECT_EQ(w->min_height, 600);
  EXPECT_TRUE(w->center);
  EXPECT_TRUE(w->maximized);
  EXPECT_FALSE(w->fullscreen);
  EXPECT_TRUE(w->resizable);
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focus);
  EXPECT_TRUE(w->drag_drop_enabled);
  EXPECT_FALSE(w->zoom_hotkeys_enabled);
  EXPECT_FALSE(w->incognito);
}

TEST(Configuration, PageContentSecurityAndIcons) {
  const auto context = create_context();
  ASSERT_TRUE(context);
  const auto& c = context->config;
  EXPECT_TRUE(c.with_global_api);
  EXPECT_FALSE(c.csp.has_value());
  EXPECT_FALSE(c.freeze_prototype);
  EXPECT_EQ(c.frontend_dist, "../src");
  // No network device is reachable unless the build or a policy lists it.
  EXPECT_TRUE(c.network_devices.empty());
  EXPECT_EQ(c.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                               "icons/icon.ico"}));
  const auto& icon = context->default_window_icon;
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  ASSERT_EQ(icon.rgba.size(), 1024u);
  // The mark is opaque orange in its middle row's left part and transparent in the corners.
  EXPECT_EQ(icon.rgba[3], 0);
  const auto* middle_left = &icon.rgba[(8 * 16 + 1) * 4];
  EXPECT_EQ(middle_left[0], 0xEA);
  EXPECT_EQ(middle_left[3], 0xFF);
}

TEST(Configuration, UpdaterIsTheOnlyPlugin) {
  const auto context = create_context();
  ASSERT_TRUE(context);
  const auto& plugins = context->config.plugins;
  ASSERT_EQ(plugins.size(), 1u);
  const auto& updater = plugins.at("updater");
  ASSERT_TRUE(updater.is_object());
  EXPECT_EQ(updater.size(), 4u);
  EXPECT_EQ(updater.at("endpoints"), nlohmann::json::array({QUORVANE_TEST_ENDPOINT}));
  EXPECT_EQ(updater.at("checkIntervalMinutes"), 360);
  EXPECT_EQ(updater.at("installWhenIdleMinutes"), 10);
  EXPECT_EQ(updater.at("pubkey"), QUORVANE_TEST_PUBKEY);
  EXPECT_EQ(std::string(QUORVANE_TEST_PUBKEY).size(), 152u);
}

TEST(Configuration, ParserNamesTheFault) {
  EXPECT_EQ(config::parse_config("[]").error(), "the configuration is not a JSON object");
  EXPECT_EQ(config::parse_config("{").error(), "the configuration is not a JSON object");
  EXPECT_EQ(config::parse_config(R"({"productName":"q","version":"1","identifier":"i","app":{},"hosts":{}})").error(),
            "hosts.app is missing");
  EXPECT_EQ(config::parse_config(R"({"productName":"q","version":1,"identifier":"i"})").error(),
            "version has the wrong type");
}

}  // namespace
}  // namespace quorvane
