#pragma once
// A notification-area icon with its popup menu, owned by a hidden window on the loop thread.
#include <windows.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "shell/shell.hpp"
#include "shell/win32/icon.hpp"

namespace quorvane::shell::win32 {

using UniqueMenu = Unique<HMENU, DestroyMenu>;

class Tray {
 public:
  static std::expected<std::unique_ptr<Tray>, std::string> create(App app, TrayIcon icon);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  HWND window() const { return window_; }
  const std::string& id() const { return icon_.id; }
  bool set_tooltip(std::string tooltip);

 private:
  Tray(App app, TrayIcon icon);
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  bool add_icon();
  void on_notification(UINT event, POINT anchor);
  void show_menu(POINT anchor);
  void deliver(TrayEvent event);
  std::optional<RECT> icon_rect() const;

  App app_;
  TrayIcon icon_;
  HWND window_ = nullptr;
  UniqueIcon picture_;
  UniqueMenu menu_;
  bool pointer_inside_ = false;
  bool added_ = false;
};

// Takes the icon of a tray window out of the notification area; safe from any thread.
void remove_tray_icon(HWND window);

// Where the shell's notification area lives; absent while Explorer is not (yet) running.
bool taskbar_present();

}  // namespace quorvane::shell::win32
