#pragma once
// Strict standard Base64 (RFC 4648): the alphabet with "+" and "/", canonical "=" padding, no
// white space, and zero bits in the unused low bits of the last character.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::update {

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

}  // namespace quorvane::update
