#pragma once
// The tray icon, its menu and their handlers.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace quorvane {

// The routine "Check for updates" starts on the task runtime, with its own copy of the handle.
using UpdateRoutine = std::function<void(shell::App)>;

// Creates the four menu items, the menu and the tray icon "main" with the default window icon.
// A failure fails the setup step; a missing default window icon ends the program.
std::expected<void, std::string> create_tray(shell::App& app, UpdateRoutine update);

void on_menu_event(shell::App& app, std::string_view item_id, const UpdateRoutine& update);
void on_tray_event(shell::App& app, const shell::TrayEvent& event);

}  // namespace quorvane
