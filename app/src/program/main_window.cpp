#include "program/main_window.hpp"

namespace quorvane {

void show_main_window(shell::App& app) {
  auto window = app.webview_window(main_window_label);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace quorvane
