#include "common/command_line.hpp"

namespace quorvane {

std::string quote_command_line_argument(std::string_view argument, std::string_view quote_when) {
  const bool enclose = argument.empty() || argument.find_first_of(quote_when) != std::string_view::npos;
  std::string out;
  out.reserve(argument.size() + 2);
  if (enclose) out += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes only escape when a quote follows them.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(enclose ? backslashes * 2 : backslashes, '\\');
  if (enclose) out += '"';
  return out;
}

}  // namespace quorvane
