/*
 * Wraps the common Base64 decoder so that input it refuses reaches update code as one fixed error
 * text.
 */
#include "update/base64.hpp"

#include "common/base64.hpp"

namespace quorvane::update {

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  auto bytes = quorvane::decode_base64(text);
  if (!bytes) return std::unexpected("text that is not strict standard Base64");
  return std::move(*bytes);
}

}  // namespace quorvane::update
