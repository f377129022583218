#include "program/tray.hpp"

#include <chrono>

#include "common/end_process.hpp"
#include "common/fatal.hpp"
#include "common/log.hpp"
#include "insight/crash/report_text.hpp"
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

// Asks where to, then writes the bundle on the task runtime: it asks the spooler and reads files.
void save_diagnostics(shell::App& app, const DiagnosticsWriter& diagnostics) {
  if (!diagnostics) return;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  app.choose_save_file(main_label, "Save diagnostics", diagnostics_file_name(now),
                       [weak = app.weak(), diagnostics](std::optional<std::filesystem::path> file) {
                         const auto app = weak.lock();
                         if (!file || !app) return;
                         app->spawn([diagnostics, file = *file](shell::App) {
                           if (auto written = diagnostics(file); written)
                             log::info("diagnostics", "diagnostics saved to " + file.string());
                           else
                             log::error("diagnostics", "the diagnostics could not be saved: " + written.error());
                         });
                       });
}

void quit(shell::App& app) {
  app.after_exit_pin([app] {
    if (app.request_exit(0)) return;
    app.cleanup_before_exit();
    end_process(0);
  });
}

std::string main_title(const shell::App& app) {
  const auto* window = app.context().config.window(main_label);
  return window ? window->title : app.context().config.product_name;
}

}  // namespace

std::string diagnostics_file_name(std::int64_t unix_time) {
  char stamp[24];
  insight::crash::FixedText text(stamp, sizeof stamp);
  insight::crash::add_file_stamp(text, unix_time);
  return "quorvane-diagnostics-" + std::string(text.view()) + ".zip";
}

std::expected<void, std::string> create_tray(shell::App& app, UpdateRoutine update, DiagnosticsWriter diagnostics) {
  const auto icon = app.default_window_icon();
  if (!icon) fatal("the built-in context has no default window icon");
  shell::TrayIcon tray{
      .id = "main",
      .icon = icon,
      // The main window's title: "quorvane", or the developer build's, which says so.
      .tooltip = main_title(app),
      .menu = {{"fullscreen", "Toggle fullscreen", true, std::nullopt},
               {"reload", "Reload", true, std::nullopt},
               {"update", "Check for updates", true, std::nullopt},
               {"diagnostics", "Save diagnostics…", true, std::nullopt},
               {"quit", "Quit quorvane", true, std::nullopt}},
      .menu_on_left_click = false,
      .on_menu = [update = std::move(update), diagnostics = std::move(diagnostics)](shell::App& a, std::string_view id) {
        on_menu_event(a, id, update, diagnostics);
      },
      .on_tray = [](shell::App& a, const shell::TrayEvent& e) { on_tray_event(a, e); },
  };
  // A till leaves full screen for nobody: the desktop behind it would be a way out.
  if (app.context().till.on) std::erase_if(tray.menu, [](const shell::MenuItem& item) { return item.id == "fullscreen"; });
  return app.create_tray(std::move(tray));
}

void on_menu_event(shell::App& app, std::string_view item_id, const UpdateRoutine& update,
                   const DiagnosticsWriter& diagnostics) {
  if (item_id == "fullscreen") {
    if (!app.context().till.on) toggle_fullscreen(app);
  } else if (item_id == "reload") {
    reload(app);
  } else if (item_id == "update") {
    app.spawn(update);
  } else if (item_id == "diagnostics") {
    // The save dialog browses the machine's folders: in a till, only for someone with the exit PIN.
    app.after_exit_pin([app, diagnostics]() mutable { save_diagnostics(app, diagnostics); });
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
