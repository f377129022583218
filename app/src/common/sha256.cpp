#include "common/sha256.hpp"

#include <sodium.h>

#include <fstream>

#include "common/hex.hpp"

namespace quorvane {

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  return hex_text(std::span<const std::uint8_t>(digest));
}

std::expected<std::string, std::string> sha256_hex_of_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("the file " + path.string() + " cannot be read");
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer), static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::unexpected("the file " + path.string() + " cannot be read");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return hex_text(std::span<const std::uint8_t>(digest));
}

}  // namespace quorvane
