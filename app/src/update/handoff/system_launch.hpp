#pragma once
// Starting the installer the way the desktop shell would.
#include <string>

namespace quorvane::update::handoff {

// Windows: ShellExecuteW "open" of `program` with `parameters`. Linux: `xdg-open program`,
// detached (`parameters` must be empty). The outcome is not examined: nothing can be done about
// it once the hand-off has begun ending the process.
void open_with_shell(const std::string& program, const std::string& parameters);

}  // namespace quorvane::update::handoff
