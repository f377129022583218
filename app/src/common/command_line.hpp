#pragma once
// One argument of a Windows command line, written so that CommandLineToArgvW reads it back
// unchanged: quotes escaped with a backslash, and the backslashes before a quote (or before the
// closing quote) doubled.
#include <string>
#include <string_view>

namespace quorvane {

// The argument is enclosed in double quotes when it is empty or holds any of `quote_when`.
std::string quote_command_line_argument(std::string_view argument, std::string_view quote_when = " \t");

}  // namespace quorvane
