#pragma once
// Start-up and assembly: the program's pieces put together on the window shell.
#include <expected>
#include <string>
#include <vector>

#include "devices/net/service.hpp"
#include "devices/serial/service.hpp"
#include "program/crash_reports.hpp"
#include "program/machine_policy.hpp"
#include "update_service/update_policies.hpp"
#include "shell/shell.hpp"
#include "journal_service/journal_service.hpp"
#include "update_service/update_service.hpp"

namespace quorvane {

// The builder with the single-instance guard, the program's commands and the setup step.
shell::Builder assemble(std::shared_ptr<UpdateService> updates, std::shared_ptr<JournalService> journal = nullptr,
                        std::shared_ptr<devices::serial::SerialService> serial = nullptr,
                        std::shared_ptr<devices::net::NetService> net = nullptr,
                        std::shared_ptr<const ProgramFacts> facts = nullptr);

// The second-instance callback: the later launch's arguments and folder do not matter here.
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

// The setup step, run once the main window exists: the tray icon with its menu, then the
// start-up update check as a background task and the periodic ones, as the policies allow.
std::expected<void, std::string> setup(shell::App& app, std::shared_ptr<UpdateService> updates,
                                       std::shared_ptr<JournalService> journal = nullptr,
                                       std::shared_ptr<devices::serial::SerialService> serial = nullptr,
                        std::shared_ptr<devices::net::NetService> net = nullptr,
                        std::shared_ptr<const ProgramFacts> facts = nullptr);

// The whole start-up, top to bottom: the built-in context and the updater settings, the
// single-instance guard, the application, the tray and the start-up update run. Never returns.
[[noreturn]] void run_program(std::vector<std::string> args);

}  // namespace quorvane
