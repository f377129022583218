#pragma once
// The small text decisions the printing commands share: the printer test, strict Base64, the
// label file's name, Windows command-line quoting and the form of an operating-system error.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.hpp"

namespace quorvane::printing {

// Removes leading and trailing Unicode White_Space characters from a UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// True when nothing but white space is left of a printer name.
bool is_blank_printer_name(std::string_view printer);

// "quorvane-label-<pid>-<ns since 1970>.pdf" from a FILETIME reading (100 ns since 1601);
// a reading before 1970 counts as 0.
std::string label_file_name(std::uint32_t process_id, std::uint64_t filetime_ticks);

// One argument as the CommandLineToArgvW rules read it back unchanged.
std::string quote_windows_argument(std::string_view argument);

// A whole command line: the program (always quoted; a Windows path holds no double quote)
// followed by each argument quoted by the rules above.
std::string windows_command_line(std::string_view program, std::span<const std::string> arguments);

// The system's message with its trailing line break removed, then " (os error N)".
std::string describe_os_error(std::string_view system_message, std::uint32_t code);

}  // namespace quorvane::printing
