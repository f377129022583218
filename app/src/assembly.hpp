#pragma once
// Start-up and assembly: the program's pieces put together on the window shell.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "update/updater.hpp"

namespace quorvane {

// The builder with the program's plug-ins, command handler and setup step, in start-up order.
shell::Builder assemble();

// Shows, restores and focuses the main window; a missing window or a refused step is ignored.
void show_main_window(shell::App& app);

// The second-instance callback: the later launch's arguments and folder do not matter here.
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

// The setup step, run once the main window exists: the tray icon with its menu, then the
// start-up update check as a background task.
std::expected<void, std::string> setup(shell::App& app, std::shared_ptr<const update::Updater> updater);

// The whole start-up: assembles, creates the built-in context, builds and runs. Never returns.
[[noreturn]] void run_program(std::vector<std::string> args);

}  // namespace quorvane
