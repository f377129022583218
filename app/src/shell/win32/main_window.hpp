#pragma once
// A top-level window holding one web view, made from a window configuration.
#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "config/config.hpp"
#include "shell/win32/icon.hpp"
#include "shell/win32/webview.hpp"
#include "shell/window_facts.hpp"

namespace quorvane::shell::win32 {

class MainWindow {
 public:
  // Creates the window shown as configured; `destroyed` runs once the window is gone.
  static std::expected<std::unique_ptr<MainWindow>, std::string> create(const config::WindowConfig& config,
                                                                        const std::optional<config::Icon>& icon,
                                                                        std::function<void()> destroyed);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND handle() const { return window_; }
  const std::string& label() const { return label_; }

  void attach(std::unique_ptr<WebView> webview);
  // The user's close (the close button, Alt+F4) goes ahead only when `may_close` says so.
  void guard_close(std::function<bool()> may_close) { may_close_ = std::move(may_close); }
  WebView* webview() const { return webview_.get(); }

  std::expected<void, std::string> show();
  std::expected<void, std::string> unminimize();
  std::expected<void, std::string> set_focus();
  bool is_fullscreen() const { return fullscreen_.has_value(); }
  std::expected<void, std::string> set_fullscreen(bool fullscreen);
  // Whether the frame was last given the dark look (the system's setting for apps).
  bool has_dark_frame() const { return dark_frame_; }
  WindowFacts facts() const;
  // Maximises or restores the window; full screen and a fixed size leave it as it is.
  void toggle_maximize();

 private:
  MainWindow(const config::WindowConfig& config, std::function<void()> destroyed);
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  void place_restored_centred();
  void follow_system_theme();

  struct SavedPlacement {
    WINDOWPLACEMENT placement{};
    LONG_PTR style = 0;
    LONG_PTR ex_style = 0;
  };

  HWND window_ = nullptr;
  std::string label_;
  config::WindowConfig config_;
  std::function<void()> destroyed_;
  std::function<bool()> may_close_;
  UniqueIcon icon_;
  std::unique_ptr<WebView> webview_;
  std::optional<SavedPlacement> fullscreen_;
  bool dark_frame_ = false;
};

// Nothing for a monitor the system no longer knows.
std::optional<Monitor> describe_monitor(HMONITOR monitor);
std::vector<Monitor> all_monitors();

}  // namespace quorvane::shell::win32
