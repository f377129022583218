#include "program/tray.hpp"

#include "common/end_process.hpp"
#include "common/fatal.hpp"
#include "program/main_window.hpp"

namespace quorvane {
namespace {

constexpr std::string_view main_label = "main";

void toggle_fullscreen(shell::App& app) {
  auto window = app.webview_window(main_label);
  if (!window) return;
  // A state that cannot be read counts as windowed, so the toggle goes to full screen.
  const bool fullscreen = window->is_fullscreen().value_or(false);
  (void)window->set_fullscreen(!fullscreen);
}

void reload(shell::App& app) {
  if (auto window = app.webview_window(main_label)) (void)window->eval("location.reload()");
}

void quit(shell::App& app) {
  app.quit_when_allowed([app] {
    if (app.request_exit(0)) return;
    app.cleanup_before_exit();
    end_process(0);
  });
}

}  // namespace

std::expected<void, std::string> create_tray(shell::App& app, UpdateRoutine update) {
  const auto icon = app.default_window_icon();
  if (!icon) fatal("the built-in context has no default window icon");
  shell::TrayIcon tray{
      .id = "main",
      .icon = icon,
      .tooltip = "quorvane",
      .menu = {{"fullscreen", "Toggle fullscreen", true, std::nullopt},
               {"reload", "Reload", true, std::nullopt},
               {"update", "Check for updates", true, std::nullopt},
               {"quit", "Quit quorvane", true, std::nullopt}},
      .menu_on_left_click = false,
      .on_menu = [update = std::move(update)](shell::App& a, std::string_view id) { on_menu_event(a, id, update); },
      .on_tray = [](shell::App& a, const shell::TrayEvent& e) { on_tray_event(a, e); },
  };
  // A till leaves full screen for nobody: the desktop behind it would be a way out.
  if (app.context().till.on) std::erase_if(tray.menu, [](const shell::MenuItem& item) { return item.id == "fullscreen"; });
  return app.create_tray(std::move(tray));
}

void on_menu_event(shell::App& app, std::string_view item_id, const UpdateRoutine& update) {
  if (item_id == "fullscreen") {
    if (!app.context().till.on) toggle_fullscreen(app);
  } else if (item_id == "reload") {
    reload(app);
  } else if (item_id == "update") {
    app.spawn(update);
  } else if (item_id == "quit") {
    quit(app);
  }
}

void on_tray_event(shell::App& app, const shell::TrayEvent& event) {
  using shell::TrayEvent;
  if (event.kind == TrayEvent::Kind::click && event.button == TrayEvent::Button::left &&
      event.state == TrayEvent::ButtonState::released) {
    show_main_window(app);
  }
}

}  // namespace quorvane
