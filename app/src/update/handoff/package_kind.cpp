/*
 * Compares the package's leading bytes with fixed signatures and maps a match to a kind, provided
 * that kind belongs to the target. The ZIP, executable and compound-file signatures count only for
 * Windows, the ar signature only for the other target. A signature of the wrong target gives the
 * same error as no match at all.
 */
#include "update/handoff/package_kind.hpp"

#include <algorithm>
#include <array>

namespace quorvane::update::handoff {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
  // The size test must come first: `std::equal` reads as many bytes as the prefix has, so a
  // shorter package would be read past its end. A 3-byte package thus matches no 4-byte signature.
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

constexpr std::array<std::uint8_t, 4> zip_local{0x50, 0x4B, 0x03, 0x04};
constexpr std::array<std::uint8_t, 4> zip_empty{0x50, 0x4B, 0x05, 0x06};
constexpr std::array<std::uint8_t, 4> zip_spanned{0x50, 0x4B, 0x07, 0x08};
constexpr std::array<std::uint8_t, 8> zip_spanned_single{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04};
constexpr std::array<std::uint8_t, 2> executable{0x4D, 0x5A};
constexpr std::array<std::uint8_t, 8> compound_file{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::array<std::uint8_t, 8> ar_archive{'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};

std::expected<PackageKind, std::string> unknown() {
  return std::unexpected(std::string("The package is of an unknown kind."));
}

}  // namespace

std::expected<PackageKind, std::string> detect_package_kind(std::span<const std::uint8_t> package,
                                                            Target target) {
  const bool windows = target == Target::windows;
  if (starts_with(package, zip_local) || starts_with(package, zip_empty) ||
      starts_with(package, zip_spanned) || starts_with(package, zip_spanned_single)) {
    return windows ? std::expected<PackageKind, std::string>(PackageKind::zip) : unknown();
  }
  if (starts_with(package, executable)) {
    return windows ? std::expected<PackageKind, std::string>(PackageKind::nsis_setup) : unknown();
  }
  if (starts_with(package, compound_file)) {
    return windows ? std::expected<PackageKind, std::string>(PackageKind::msi) : unknown();
  }
  if (starts_with(package, ar_archive)) {
    return windows ? unknown() : std::expected<PackageKind, std::string>(PackageKind::debian);
  }
  // An empty package also ends here, since no prefix fits into it.
  return unknown();
}

}  // namespace quorvane::update::handoff
