#pragma once
// minisign signatures: the public key and signature files (each Base64-encoded as a whole) and
// their verification with Ed25519, over the bytes ("Ed") or their BLAKE2b-512 digest ("ED").
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureMode { legacy, prehashed };  // "Ed" over the bytes, "ED" over BLAKE2b-512

struct Signature {
  SignatureMode mode = SignatureMode::prehashed;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

std::expected<PublicKey, std::string> read_public_key(std::string_view base64_key_file);
std::expected<Signature, std::string> read_signature(std::string_view base64_signature_file);

// Checks the key id, the signature over `data` and the global signature over the signature and
// the trusted comment. Reads `data` in place: verifying costs no copy of it in the prehashed mode.
std::expected<void, std::string> verify(std::span<const std::uint8_t> data, const PublicKey& key,
                                        const Signature& signature);

// The whole check from the two Base64 texts.
std::expected<void, std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view base64_pubkey,
                                                 std::string_view base64_signature);

}  // namespace quorvane::update
