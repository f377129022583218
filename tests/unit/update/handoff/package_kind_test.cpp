#include <gtest/gtest.h>

#include "update/handoff/package_kind.hpp"

namespace quorvane::update::handoff {
namespace {

struct KindCase {
  std::vector<std::uint8_t> bytes;
  std::optional<PackageKind> windows;
  std::optional<PackageKind> linux;
};

TEST(PackageKind, IsRecognisedFromTheFirstBytesPerTarget) {
  const auto zip = PackageKind::zip;
  const auto nsis = PackageKind::nsis_setup;
  const auto msi = PackageKind::msi;
  const auto deb = PackageKind::debian;
  const std::vector<KindCase> cases = {
      {{0x50, 0x4B, 0x03, 0x04}, zip, {}},
      {{0x50, 0x4B, 0x05, 0x06, 0x00}, zip, {}},
      {{0x50, 0x4B, 0x07, 0x08}, zip, {}},
      {{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}, zip, {}},
      {{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03}, {}, {}},  // marker form needs all 8 bytes
      {{0x50, 0x4B, 0x03}, {}, {}},
      {{0x50, 0x4B, 0x01, 0x02}, {}, {}},
      {{0x4D, 0x5A}, nsis, {}},
      {{0x4D, 0x5A, 0x90, 0x00}, nsis, {}},
      {{0x4D}, {}, {}},
      {{0x5A, 0x4D}, {}, {}},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0x00}, msi, {}},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, {}, {}},
      {{'!', '<', 'a', 'r', 'c', 'h', '>', '\n', 'd'}, {}, deb},
      {{'!', '<', 'a', 'r', 'c', 'h', '>'}, {}, {}},
      {{}, {}, {}},
      {{'%', 'P', 'D', 'F'}, {}, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (const auto target : {Target::windows, Target::linux}) {
      const auto expected = target == Target::windows ? cases[i].windows : cases[i].linux;
      const auto kind = detect_package_kind(cases[i].bytes, target);
      if (expected) {
        EXPECT_EQ(kind, *expected) << "case " << i;
      } else {
        ASSERT_FALSE(kind.has_value()) << "case " << i;
        EXPECT_EQ(kind.error(), "The package is of an unknown kind.");
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::update::handoff
