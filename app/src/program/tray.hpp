#pragma once
// The tray icon, its menu and their handlers.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace quorvane {

// The routine "Check for updates" starts on the task runtime, with its own copy of the handle.
using UpdateRoutine = std::function<void(shell::App)>;
// What "Save diagnostics…" writes into the file the person chose, on the task runtime.
using DiagnosticsWriter = std::function<std::expected<void, std::string>(const std::filesystem::path& file)>;

// Creates the menu items, the menu and the tray icon "main" with the default window icon.
// A failure fails the setup step; a missing default window icon ends the program.
std::expected<void, std::string> create_tray(shell::App& app, UpdateRoutine update, DiagnosticsWriter diagnostics = {});

void on_menu_event(shell::App& app, std::string_view item_id, const UpdateRoutine& update,
                   const DiagnosticsWriter& diagnostics = {});

// The file name the save dialog suggests for a bundle written at `unix_time`.
std::string diagnostics_file_name(std::int64_t unix_time);
void on_tray_event(shell::App& app, const shell::TrayEvent& event);

}  // namespace quorvane
