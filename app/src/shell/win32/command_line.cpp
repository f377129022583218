/*
 * Joins the arguments into one line, each passed through the common quoting function and set apart
 * from the one before by a single space.
 */
#include "shell/win32/command_line.hpp"

#include "common/command_line.hpp"
#include "common/text.hpp"

namespace quorvane::shell::win32 {

std::wstring quote_argument(std::wstring_view argument) {
  return to_wide(quote_command_line_argument(from_wide(argument), " \t\n\v\""));
}

std::wstring join_command_line(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line += L' ';
    line += quote_argument(argument);
  }
  return line;
}

}  // namespace quorvane::shell::win32
