#pragma once
// The one way the program dies. Start-up failures end the process at once: the message goes to
// the log and to the standard error stream, and nothing is cleaned up.
#include <string_view>

namespace quorvane {

// Ends abnormally (abort).
[[noreturn]] void fatal(std::string_view message);

// Ends with `code` (for example 101 when the built-in context cannot be created).
[[noreturn]] void exit_with(int code, std::string_view message);

}  // namespace quorvane
