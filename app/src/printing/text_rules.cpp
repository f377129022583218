#include "printing/text_rules.hpp"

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

constexpr std::uint32_t invalid = 0x01000000;

// Four tables, each holding a character's six bits already in place, so that one quad
// decodes with four loads and three ORs, and any invalid character sets bit 24.
struct DecodeTables {
  std::array<std::uint32_t, 256> at[4];
  constexpr DecodeTables() : at{} {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (auto& table : at) table.fill(invalid);
    for (std::uint32_t v = 0; v < 64; ++v) {
      const auto c = static_cast<unsigned char>(alphabet[v]);
      at[0][c] = v << 18;
      at[1][c] = v << 12;
      at[2][c] = v << 6;
      at[3][c] = v;
    }
  }
};
constexpr DecodeTables tables;

std::uint32_t sextet(char c) { return tables.at[3][static_cast<unsigned char>(c)]; }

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

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::vector<std::uint8_t>{};

  const std::size_t quads = text.size() / 4;
  const char* in = text.data();
  const char* last = in + (quads - 1) * 4;
  std::size_t tail_bytes = 3;
  if (last[3] == '=') tail_bytes = last[2] == '=' ? 1 : 2;

  std::vector<std::uint8_t> out((quads - 1) * 3 + tail_bytes);
  std::uint8_t* o = out.data();
  std::uint32_t bad = 0;
  for (; in != last; in += 4, o += 3) {
    const std::uint32_t v = tables.at[0][static_cast<unsigned char>(in[0])] |
                            tables.at[1][static_cast<unsigned char>(in[1])] |
                            tables.at[2][static_cast<unsigned char>(in[2])] |
                            tables.at[3][static_cast<unsigned char>(in[3])];
    bad |= v;
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }
  if (bad & invalid) return std::nullopt;

  const std::uint32_t a = sextet(last[0]), b = sextet(last[1]);
  if ((a | b) & invalid) return std::nullopt;
  if (tail_bytes == 1) {
    if (b & 0x0F) return std::nullopt;  // the unused low bits must be zero
    o[0] = static_cast<std::uint8_t>(a << 2 | b >> 4);
    return out;
  }
  const std::uint32_t c = sextet(last[2]);
  if (c & invalid) return std::nullopt;
  if (tail_bytes == 2) {
    if (c & 0x03) return std::nullopt;
    o[0] = static_cast<std::uint8_t>(a << 2 | b >> 4);
    o[1] = static_cast<std::uint8_t>(b << 4 | c >> 2);
    return out;
  }
  const std::uint32_t d = sextet(last[3]);
  if (d & invalid) return std::nullopt;
  const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
  o[0] = static_cast<std::uint8_t>(v >> 16);
  o[1] = static_cast<std::uint8_t>(v >> 8);
  o[2] = static_cast<std::uint8_t>(v);
  return out;
}

std::string label_file_name(std::uint32_t process_id, std::uint64_t filetime_ticks) {
  // FILETIME ticks from 1601 to 1970.
  constexpr std::uint64_t unix_epoch = 116444736000000000ull;
  // Ticks are 100 ns, so the nanosecond count is the tick count followed by "00"; building it
  // as text keeps every clock reading exact, however far in the future.
  std::string nanoseconds = "0";
  if (filetime_ticks > unix_epoch) nanoseconds = std::to_string(filetime_ticks - unix_epoch) + "00";
  return "quorvane-label-" + std::to_string(process_id) + "-" + nanoseconds + ".pdf";
}

std::string quote_windows_argument(std::string_view argument) {
  const bool quote = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  out.reserve(argument.size() + 2);
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote would escape it.
  out.append(quote ? backslashes * 2 : backslashes, '\\');
  if (quote) out += '"';
  return out;
}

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
