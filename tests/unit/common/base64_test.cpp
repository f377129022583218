#include <gtest/gtest.h>

#include <random>

#include "common/base64.hpp"

namespace quorvane {
namespace {

TEST(Base64Encoding, WritesPaddedStandardBase64ThatTheStrictDecoderTakesBack) {
  const auto encode = [](std::string_view text) {
    return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  // RFC 4648's test vectors.
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("f"), "Zg==");
  EXPECT_EQ(encode("fo"), "Zm8=");
  EXPECT_EQ(encode("foo"), "Zm9v");
  EXPECT_EQ(encode("foob"), "Zm9vYg==");
  EXPECT_EQ(encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
  std::mt19937 random(7);
  for (std::size_t size = 0; size < 300; ++size) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes) << size;
  }
}

}  // namespace
}  // namespace quorvane
