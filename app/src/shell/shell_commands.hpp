#pragma once
// The shell's own commands: the app, window and event areas of the page API.
#include <string_view>
#include <vector>

#include "shell/commands.hpp"

namespace quorvane::shell {

// The name of the app-area operation that answers the shell's own version.
inline constexpr std::string_view shell_version_command = "plugin:app|shell_version";

std::vector<Command> shell_commands();

}  // namespace quorvane::shell
