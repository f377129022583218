#pragma once
// The host commands this program adds to the shell's own: the printing bridge.
#include <vector>

#include "shell/commands.hpp"

namespace quorvane {

std::vector<shell::Command> host_commands();

}  // namespace quorvane
