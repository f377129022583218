#include "printing/text_rules.hpp"

#include "common/command_line.hpp"

#include <array>
#include <cstring>

namespace quorvane::printing {

namespace {

// Length of the White_Space character that starts at text[i], or 0.
std::size_t white_space_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  const unsigned b0 = byte(i);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  const unsigned b1 = byte(i + 1);
  if (b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0)) return 2;
  const unsigned b2 = byte(i + 2);
  if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;                                     // U+1680
  if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
    return 3;                                                                                 // U+2000..200A, 2028, 2029, 202F
  if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;                                     // U+205F
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;                                     // U+3000
  return 0;
}

// Length of the White_Space character that ends just before text[end], or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len)
    if (white_space_at(text, end - len) == len) return len;
  return 0;
}


}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (std::size_t n = white_space_at(text, begin)) begin += n;
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t n = white_space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

bool is_blank_printer_name(std::string_view printer) { return trim_white_space(printer).empty(); }

std::string label_file_name(std::uint32_t process_id, std::uint64_t filetime_ticks) {
  // FILETIME ticks from 1601 to 1970.
  constexpr std::uint64_t unix_epoch = 116444736000000000ull;
  // Ticks are 100 ns, so the nanosecond count is the tick count followed by "00"; building it
  // as text keeps every clock reading exact, however far in the future.
  std::string nanoseconds = "0";
  if (filetime_ticks > unix_epoch) nanoseconds = std::to_string(filetime_ticks - unix_epoch) + "00";
  return "quorvane-label-" + std::to_string(process_id) + "-" + nanoseconds + ".pdf";
}

std::string quote_windows_argument(std::string_view argument) { return quote_command_line_argument(argument); }

std::string windows_command_line(std::string_view program, std::span<const std::string> arguments) {
  std::string line = "\"";
  line += program;
  line += '"';
  for (const auto& argument : arguments) {
    line += ' ';
    line += quote_windows_argument(argument);
  }
  return line;
}

std::string describe_os_error(std::string_view system_message, std::uint32_t code) {
  while (!system_message.empty() && std::strchr(" \t\r\n", system_message.back()) != nullptr)
    system_message.remove_suffix(1);
  std::string text(system_message.empty() ? std::string_view("Unknown error") : system_message);
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace quorvane::printing
