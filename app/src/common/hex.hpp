#pragma once
// Bytes as lower-case hexadecimal text (digests, ids), and back.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

std::string hex_text(std::span<const std::uint8_t> bytes);
// Exactly two lower-case digits per byte; nothing on any other character.
std::optional<std::vector<std::uint8_t>> bytes_of_hex(std::string_view text);

}  // namespace quorvane
