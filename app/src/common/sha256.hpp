#pragma once
// SHA-256 digests as lower-case hexadecimal text: how a package a person installed is recognised.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quorvane {

std::string sha256_hex(std::span<const std::uint8_t> bytes);
// Read in blocks, so a package of any size costs a buffer's worth of memory.
std::expected<std::string, std::string> sha256_hex_of_file(const std::filesystem::path& path);

}  // namespace quorvane
