#pragma once
// A top-level window holding one web view, made from a window configuration.
#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "shell/gtk/webview.hpp"
#include "shell/window_facts.hpp"

namespace quorvane::shell::gtk {

class MainWindow {
 public:
  // Creates the window, not yet shown; `destroyed` runs once the window is gone.
  static std::expected<std::unique_ptr<MainWindow>, std::string> create(const config::WindowConfig& config,
                                                                        const std::optional<config::Icon>& icon,
                                                                        std::function<void()> destroyed);
  // Destroys the window unless it is gone already.
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* handle() const { return window_; }
  const std::string& label() const { return config_.label; }

  void attach(std::unique_ptr<WebView> webview);
  WebView* webview() const { return webview_.get(); }
  // Maximised, full screen, shown and focused as configured.
  void show_as_configured();
  // Destroys the window; `destroyed` runs.
  void close();
  // The user's close (the window manager's close, Alt+F4) goes ahead only when `may_close` says so.
  void guard_close(std::function<bool()> may_close);

  std::expected<void, std::string> show();
  std::expected<void, std::string> unminimize();
  std::expected<void, std::string> set_focus();
  bool is_fullscreen() const { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
  std::expected<void, std::string> set_fullscreen(bool fullscreen);
  WindowFacts facts() const;
  // Maximises or restores the window; a fixed size leaves it as it is.
  void toggle_maximize();

 private:
  MainWindow(const config::WindowConfig& config, std::function<void()> destroyed)
      : config_(config), destroyed_(std::move(destroyed)) {}

  GtkWindow* window_ = nullptr;  // owned by GTK (a toplevel) until it is destroyed
  config::WindowConfig config_;
  std::function<void()> destroyed_;
  std::function<bool()> may_close_;
  std::unique_ptr<WebView> webview_;
  GdkWindowState state_ = GdkWindowState(0);
  bool always_on_top_ = false;
};

std::vector<Monitor> all_monitors();

}  // namespace quorvane::shell::gtk
