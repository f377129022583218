// The main window's frame follows the user's light or dark setting for apps, at creation and when
// the user switches while it is open.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "shell/win32/main_window.hpp"

namespace quorvane::shell::win32 {
namespace {

constexpr wchar_t personalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Sets (or, with nullopt, removes) the user's AppsUseLightTheme and puts the old value back.
class AppsTheme {
 public:
  AppsTheme() {
    DWORD value = 0, size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) ==
        ERROR_SUCCESS)
      saved_ = value;
  }
  ~AppsTheme() { set(saved_); }
  void set(std::optional<DWORD> light) {
    if (light)
      RegSetKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme", REG_DWORD, &*light, sizeof *light);
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme");
  }

 private:
  std::optional<DWORD> saved_;
};

std::unique_ptr<MainWindow> hidden_window() {
  config::WindowConfig config;
  config.label = "main";
  config.title = "quorvane";
  config.visible = false;
  auto window = MainWindow::create(config, std::nullopt, [] {});
  EXPECT_TRUE(window) << window.error();
  return window ? std::move(*window) : nullptr;
}

TEST(MainWindowTheme, TheFrameFollowsTheAppsSettingAndItsChanges) {
  AppsTheme theme;
  struct Case {
    std::optional<DWORD> light;
    bool dark;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{std::nullopt, false}}) {
    theme.set(c.light);
    const auto window = hidden_window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->has_dark_frame(), c.dark);
    EXPECT_EQ(window->facts().theme, c.dark ? Theme::dark : Theme::light);
  }

  theme.set(1);
  const auto window = hidden_window();
  ASSERT_TRUE(window);
  ASSERT_FALSE(window->has_dark_frame());
  theme.set(0);
  // Another setting changing leaves the frame alone; the colour set changing restyles it.
  SendMessageW(window->handle(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"));
  EXPECT_FALSE(window->has_dark_frame());
  SendMessageW(window->handle(), WM_SETTINGCHANGE, 0, 0);
  EXPECT_FALSE(window->has_dark_frame());
  SendMessageW(window->handle(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  EXPECT_TRUE(window->has_dark_frame());
}

}  // namespace
}  // namespace quorvane::shell::win32
