#pragma once
#include <string_view>

namespace quorvane::shell {

// Start-up failures: writes `message` as one line to the standard error stream and ends the
// process abnormally at once, without clean-up.
[[noreturn]] void fatal(std::string_view message);

}  // namespace quorvane::shell
