#pragma once
// Strict, canonical Base64 of RFC 4648 section 4, the one decoder for labels, signatures, keys and
// binary page payloads.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Standard alphabet, "=" padding required, unused bits zero, no character outside the alphabet
// anywhere (callers that allow surrounding white space trim it first). Nothing on any fault.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// The same encoding, with padding: for device bytes sent to pages.
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace quorvane
