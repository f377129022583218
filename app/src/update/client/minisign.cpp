#include "update/client/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "common/base64.hpp"

namespace quorvane::update {
namespace {

constexpr const char* not_base64 = "text that is not strict standard Base64";

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Decodes a Base64 text that must hold UTF-8 text.
std::expected<std::string, std::string> decode_text(std::string_view base64, std::string_view what) {
  auto bytes = decode_base64(base64);
  if (!bytes) return std::unexpected(std::string(what) + " is not Base64: " + not_base64);
  std::string text(bytes->begin(), bytes->end());
  // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return std::unexpected(std::string(what) + " is not UTF-8 text");
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return std::unexpected(std::string(what) + " is not UTF-8 text");
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t min_for_length[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_length[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return std::unexpected(std::string(what) + " is not UTF-8 text");
    i += n;
  }
  return text;
}

// The text's lines; each ends with a line feed (a carriage return before it is dropped), the last
// may end without one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    auto line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, std::string> decode_fixed(std::string_view line, std::string_view what) {
  const auto bytes = decode_base64(line);
  if (!bytes) return std::unexpected(std::string(what) + " is not Base64: " + not_base64);
  if (bytes->size() != N)
    return std::unexpected(std::string(what) + " decodes to " + std::to_string(bytes->size()) + " bytes, not " +
                           std::to_string(N));
  std::array<std::uint8_t, N> out;
  std::ranges::copy(*bytes, out.begin());
  return out;
}

// Printable text: no control character but the tab that separates a comment's fields. The text is
// valid UTF-8 already, so a C1 control can only appear as C2 80 to C2 9F.
bool is_printable(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
  }
  return true;
}

std::expected<void, std::string> ed25519_verify(const std::array<std::uint8_t, 32>& key,
                                                const std::array<std::uint8_t, 64>& signature,
                                                std::span<const std::uint8_t> message) {
  if (!sodium_ready()) return std::unexpected("libsodium cannot be started");
  if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) != 0)
    return std::unexpected("verification failed");
  return {};
}

// The global signature covers the signature bytes followed by the trusted comment's text.
std::expected<void, std::string> verify_global(const PublicKey& key, const Signature& signature) {
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (auto r = ed25519_verify(key.key, signature.global_signature, global_message); !r)
    return std::unexpected("the trusted comment's global signature does not match");
  return {};
}

}  // namespace

std::expected<PublicKey, std::string> read_public_key(std::string_view base64_key_file) {
  const auto fail = [](std::string why) { return std::unexpected("the public key is unusable: " + std::move(why)); };
  auto text = decode_text(base64_key_file, "the key file");
  if (!text) return fail(text.error());
  const auto lines = split_lines(*text);
  if (lines.size() < 2) return fail("the key line is missing");
  auto bytes = decode_fixed<42>(lines[1], "the key line");
  if (!bytes) return fail(bytes.error());
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("its algorithm is not Ed");
  PublicKey key;
  std::ranges::copy(std::span(*bytes).subspan(2, 8), key.key_id.begin());
  std::ranges::copy(std::span(*bytes).subspan(10, 32), key.key.begin());
  return key;
}

std::expected<Signature, std::string> read_signature(std::string_view base64_signature_file) {
  const auto fail = [](std::string why) { return std::unexpected("the signature is unusable: " + std::move(why)); };
  auto text = decode_text(base64_signature_file, "the signature file");
  if (!text) return fail(text.error());
  const auto lines = split_lines(*text);
  if (lines.size() < 4) return fail("it has " + std::to_string(lines.size()) + " lines, not 4");
  if (!lines[0].starts_with("untrusted comment: ")) return fail("the first line is not an untrusted comment");
  auto sig = decode_fixed<74>(lines[1], "the signature line");
  if (!sig) return fail(sig.error());
  constexpr std::string_view prefix = "trusted comment: ";
  if (!lines[2].starts_with(prefix)) return fail("the third line is not a trusted comment");
  const auto comment = lines[2].substr(prefix.size());
  if (comment.size() > max_trusted_comment_bytes)
    return fail("the trusted comment is longer than " + std::to_string(max_trusted_comment_bytes) + " bytes");
  if (!is_printable(comment)) return fail("the trusted comment is not printable text");
  auto global = decode_fixed<64>(lines[3], "the global signature line");
  if (!global) return fail(global.error());

  Signature s;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') s.mode = SignatureMode::legacy;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') s.mode = SignatureMode::prehashed;
  else return fail("its algorithm is neither Ed nor ED");
  std::ranges::copy(std::span(*sig).subspan(2, 8), s.key_id.begin());
  std::ranges::copy(std::span(*sig).subspan(10, 64), s.signature.begin());
  s.trusted_comment = comment;
  s.global_signature = *global;
  return s;
}

struct PackageDigest::State {
  crypto_generichash_state hash;
};

PackageDigest::PackageDigest() : state_(std::make_unique<State>()) {
  // BLAKE2b-512 cannot fail to start with these parameters once libsodium is ready.
  sodium_ready();
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}
PackageDigest::PackageDigest(PackageDigest&&) noexcept = default;
PackageDigest& PackageDigest::operator=(PackageDigest&&) noexcept = default;
PackageDigest::~PackageDigest() = default;

void PackageDigest::update(std::span<const std::uint8_t> piece) {
  crypto_generichash_update(&state_->hash, piece.data(), piece.size());
}

Digest PackageDigest::finish() {
  Digest digest{};
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  return digest;
}

std::expected<void, std::string> verify(std::span<const std::uint8_t> data, const PublicKey& key,
                                        const Signature& signature) {
  if (signature.mode == SignatureMode::prehashed) {
    PackageDigest digest;
    digest.update(data);
    return verify_digest(digest.finish(), key, signature);
  }
  if (signature.key_id != key.key_id) return std::unexpected("the package was signed with another key");
  if (auto r = ed25519_verify(key.key, signature.signature, data); !r)
    return std::unexpected("the package signature does not match");
  return verify_global(key, signature);
}

std::expected<void, std::string> verify_digest(const Digest& digest, const PublicKey& key, const Signature& signature) {
  if (signature.key_id != key.key_id) return std::unexpected("the package was signed with another key");
  if (signature.mode != SignatureMode::prehashed)
    return std::unexpected("the package signature does not match: it is over the bytes, not their digest");
  if (auto r = ed25519_verify(key.key, signature.signature, digest); !r)
    return std::unexpected("the package signature does not match");
  return verify_global(key, signature);
}

std::optional<std::string_view> trusted_comment_field(std::string_view trusted_comment, std::string_view name) {
  while (true) {
    const auto tab = trusted_comment.find('\t');
    const auto field = trusted_comment.substr(0, tab);
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
      return field.substr(name.size() + 1);
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

std::expected<void, std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view base64_pubkey,
                                                 std::string_view base64_signature) {
  auto key = read_public_key(base64_pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = read_signature(base64_signature);
  if (!signature) return std::unexpected(signature.error());
  return verify(data, *key, *signature);
}

}  // namespace quorvane::update
