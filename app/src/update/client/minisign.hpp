#pragma once
// minisign signatures: the public key and signature files (each Base64-encoded as a whole) and
// their verification with libsodium's Ed25519, over the bytes ("Ed") or their BLAKE2b-512 digest
// ("ED"), read as strictly as minisign reads them.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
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

// minisign refuses longer trusted comments; refusing them before any verification keeps a hostile
// signature from costing more than a normal one.
inline constexpr std::size_t max_trusted_comment_bytes = 8192;

using Digest = std::array<std::uint8_t, 64>;

// The key's algorithm must be "Ed", as minisign writes every public key.
std::expected<PublicKey, std::string> read_public_key(std::string_view base64_key_file);
// The first line must start with "untrusted comment: "; the trusted comment must be printable text
// (tabs allowed) of at most `max_trusted_comment_bytes` bytes.
std::expected<Signature, std::string> read_signature(std::string_view base64_signature_file);

// BLAKE2b-512 of a package fed piece by piece as it arrives, for the prehashed mode.
class PackageDigest {
 public:
  PackageDigest();
  PackageDigest(PackageDigest&&) noexcept;
  PackageDigest& operator=(PackageDigest&&) noexcept;
  ~PackageDigest();

  void update(std::span<const std::uint8_t> piece);
  // The digest of everything fed so far; the object is spent afterwards.
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Checks the key id, the signature over `data` and the global signature over the signature and
// the trusted comment. Reads `data` in place: verifying costs no copy of it in the prehashed mode.
std::expected<void, std::string> verify(std::span<const std::uint8_t> data, const PublicKey& key,
                                        const Signature& signature);

// The same check for a prehashed signature whose package was hashed while it arrived: `digest` is
// the BLAKE2b-512 digest of the package. A legacy signature fails here: it needs the bytes.
std::expected<void, std::string> verify_digest(const Digest& digest, const PublicKey& key, const Signature& signature);

// The value of the field `name` in a trusted comment of tab-separated "name:value" fields, as in
// "timestamp:1700000000\tfile:quorvane.deb\tversion:0.2.0"; nothing when no field has that name.
std::optional<std::string_view> trusted_comment_field(std::string_view trusted_comment, std::string_view name);

// The whole check from the two Base64 texts.
std::expected<void, std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view base64_pubkey,
                                                 std::string_view base64_signature);

}  // namespace quorvane::update
