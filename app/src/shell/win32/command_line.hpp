#pragma once
// Building a command line that CommandLineToArgvW splits back into exactly the same arguments.
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::shell::win32 {

std::wstring quote_argument(std::wstring_view argument);
std::wstring join_command_line(const std::vector<std::wstring>& arguments);

}  // namespace quorvane::shell::win32
