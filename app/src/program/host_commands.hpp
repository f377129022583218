#pragma once
// The host commands this program adds to the shell's own: the printing bridge.
#include <vector>

#include "shell/commands.hpp"
#include "shell/shell.hpp"

namespace quorvane {

std::vector<shell::Command> host_commands();

// Sends "printers-changed" with every printer's record to the pages while one listens.
void send_printer_events(shell::App& app);

}  // namespace quorvane
