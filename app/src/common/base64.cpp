#include "common/base64.hpp"

#include <array>

namespace quorvane {
namespace {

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

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (two ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += two ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace quorvane
