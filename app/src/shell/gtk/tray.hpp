#pragma once
// A tray icon with its popup menu (a GTK status icon on the X11 tray).
#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace quorvane::shell::gtk {

class Tray {
 public:
  static std::expected<std::unique_ptr<Tray>, std::string> create(App app, TrayIcon icon);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Takes the icon out of the tray.
  void hide();
  const std::string& id() const { return icon_.id; }
  bool set_tooltip(std::string tooltip);

 private:
  Tray(App app, TrayIcon icon) : app_(std::move(app)), icon_(std::move(icon)) {}
  void build_menu();
  void connect_signals();
  void deliver(GdkEventButton* event, TrayEvent::Kind kind, TrayEvent::ButtonState state);

  App app_;
  TrayIcon icon_;
  GtkStatusIcon* status_icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace quorvane::shell::gtk
