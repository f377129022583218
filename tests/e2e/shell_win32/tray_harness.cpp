// Runs the window shell with a tray icon and no window, and reports each tray and menu event on
// its standard output, one line each. "quit" ends it with exit code 0.
#include <cstdio>
#include <string>

#include "context.hpp"
#include "shell/backend.hpp"
#include "shell/shell.hpp"

namespace {

const char* name(quorvane::shell::TrayEvent::Kind kind) {
  using Kind = quorvane::shell::TrayEvent::Kind;
  switch (kind) {
    case Kind::click: return "click";
    case Kind::double_click: return "double_click";
    case Kind::enter: return "enter";
    case Kind::move: return "move";
    case Kind::leave: return "leave";
  }
  return "?";
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  auto context = quorvane::create_context();
  if (!context) return 101;
  context->config.windows.clear();
  quorvane::shell::Builder builder;
  builder.setup([](quorvane::shell::App& app) -> std::expected<void, std::string> {
    quorvane::shell::TrayIcon tray;
    tray.id = "main";
    tray.icon = app.default_window_icon();
    tray.tooltip = "quorvane";
    tray.menu = {{"fullscreen", "Toggle fullscreen"}, {"reload", "Reload"}, {"update", "Check for updates"},
                 {"quit", "Quit quorvane"}};
    tray.on_menu = [](quorvane::shell::App& app, std::string_view id) {
      say("menu " + std::string(id));
      if (id == "quit") app.request_exit(0);
    };
    tray.on_tray = [](quorvane::shell::App&, const quorvane::shell::TrayEvent& event) {
      using Button = quorvane::shell::TrayEvent::Button;
      using State = quorvane::shell::TrayEvent::ButtonState;
      std::string line = std::string("tray ") + name(event.kind);
      if (event.kind == quorvane::shell::TrayEvent::Kind::click ||
          event.kind == quorvane::shell::TrayEvent::Kind::double_click) {
        line += event.button == Button::left ? " left" : event.button == Button::right ? " right" : " middle";
        if (event.kind == quorvane::shell::TrayEvent::Kind::click)
          line += event.state == State::pressed ? " pressed" : " released";
      }
      say(line);
    };
    auto created = app.create_tray(std::move(tray));
    if (!created) return created;
    say("ready");
    return {};
  });
  auto backend = quorvane::shell::make_backend(*context);
  auto app = builder.build(std::move(*context), {"tray_harness"}, std::move(backend));
  if (!app) return 102;
  app->run();
}
