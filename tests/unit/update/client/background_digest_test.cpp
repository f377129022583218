// Hashing a download on a thread of its own gives the digest of hashing it in one go, however the
// pieces fall against the blocks the thread takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "update/client/background_digest.hpp"

namespace quorvane::update {
namespace {

std::vector<std::uint8_t> bytes(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::uint32_t x = 2463534242u;
  for (auto& b : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

TEST(BackgroundDigest, SameDigestAsHashingAtOnceForEveryWayThePiecesFall) {
  constexpr std::size_t block = BackgroundDigest::block_size;
  const std::size_t sizes[] = {0, 1, block - 1, block, block + 1, (BackgroundDigest::max_waiting + 3) * block + 7};
  const std::size_t pieces[] = {1, 16384, 3 * block + 5};
  for (const std::size_t size : sizes) {
    const auto data = bytes(size);
    PackageDigest whole;
    whole.update(data);
    const Digest expected = whole.finish();
    for (const std::size_t piece : pieces) {
      if (piece == 1 && size > block + 1) continue;  // byte by byte only where it stays quick
      SCOPED_TRACE(testing::Message() << size << " bytes in pieces of " << piece);
      BackgroundDigest digest;
      for (std::size_t at = 0; at < size; at += piece)
        digest.update(std::span(data).subspan(at, std::min(piece, size - at)));
      EXPECT_EQ(digest.finish(), expected);
    }
  }
}

TEST(BackgroundDigest, ADownloadGivenUpHalfwayEndsTheThread) {
  // Fails by hanging (the test's time limit) if a destructor waited for a finish that never came.
  const auto data = bytes(5 * BackgroundDigest::block_size + 11);
  { BackgroundDigest digest; digest.update(data); }
  { BackgroundDigest unused; }
}

}  // namespace
}  // namespace quorvane::update
