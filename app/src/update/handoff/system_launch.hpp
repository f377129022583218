#pragma once
// Starting the installer the way the desktop shell would, and ending the process.
#include <string>

namespace quorvane::update::handoff {

// Windows: ShellExecuteW "open" of `program` with `parameters`. Linux: `xdg-open program`,
// detached (`parameters` must be empty). The outcome is not examined: nothing can be done about
// it once the hand-off has begun ending the process.
void open_with_shell(const std::string& program, const std::string& parameters);

// Ends the process at once with exit code 0, without running static destructors while other
// threads may still be using what they would destroy.
[[noreturn]] void exit_process();

}  // namespace quorvane::update::handoff
