#pragma once
// The main window, as the tray icon and a second launch bring it back.
#include <string_view>

#include "shell/shell.hpp"

namespace quorvane {

inline constexpr std::string_view main_window_label = "main";

// Shows, restores and focuses the main window; a missing window or a refused step is ignored.
void show_main_window(shell::App& app);

}  // namespace quorvane
