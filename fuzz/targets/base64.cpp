// The strict Base64 decoder (labels, signatures, keys, binary page payloads): it accepts exactly
// the canonical encodings, so decoding then encoding gives back the input, and every byte string's
// encoding decodes back to it.
#include "common/base64.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto decoded = quorvane::decode_base64(text);
  if (decoded) {
    check(encode_base64(*decoded) == text, "accepted a text that is not the canonical encoding:", text);
  }

  // The input as bytes: its encoding must decode back to it.
  const std::vector<std::uint8_t> bytes(data, data + size);
  const auto back = quorvane::decode_base64(encode_base64(bytes));
  check(back && *back == bytes, "refused or changed a canonical encoding");
  return 0;
}
