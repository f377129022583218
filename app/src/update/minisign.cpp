#include "update/minisign.hpp"

#include <gcrypt.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "update/base64.hpp"

namespace quorvane::update {
namespace {

void init_gcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    // Only public data passes through here: no secure memory is needed.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

struct SexpRelease {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpRelease>;

struct MdClose {
  void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
};
using Md = std::unique_ptr<gcry_md_handle, MdClose>;

// Decodes a Base64 text that must hold UTF-8 text.
std::expected<std::string, std::string> decode_text(std::string_view base64, std::string_view what) {
  auto bytes = decode_base64(base64);
  if (!bytes) return std::unexpected(std::string(what) + " is not Base64: " + bytes.error());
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
  if (!bytes) return std::unexpected(std::string(what) + " is not Base64: " + bytes.error());
  if (bytes->size() != N)
    return std::unexpected(std::string(what) + " decodes to " + std::to_string(bytes->size()) + " bytes, not " +
                           std::to_string(N));
  std::array<std::uint8_t, N> out;
  std::ranges::copy(*bytes, out.begin());
  return out;
}

struct MpiRelease {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiRelease>;

struct PointRelease {
  void operator()(gcry_mpi_point_t p) const { gcry_mpi_point_release(p); }
};
using Point = std::unique_ptr<gcry_mpi_point, PointRelease>;

struct CtxRelease {
  void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
using Ctx = std::unique_ptr<gcry_context, CtxRelease>;

// libgcrypt keeps each S-expression element's length in 16 bits: longer messages cannot be handed
// to gcry_pk_verify at all (it aborts the process).
constexpr std::size_t max_sexp_message = 0xFFFF;

Mpi from_little_endian(const std::uint8_t* bytes, std::size_t n) {
  std::vector<std::uint8_t> big(bytes, bytes + n);
  std::ranges::reverse(big);
  gcry_mpi_t m = nullptr;
  if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, big.data(), big.size(), nullptr) != 0) return nullptr;
  return Mpi(m);
}

bool to_little_endian(gcry_mpi_t m, std::array<std::uint8_t, 32>& out) {
  std::array<std::uint8_t, 32> big{};
  std::size_t written = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, big.data(), big.size(), &written, m) != 0) return false;
  out.fill(0);
  for (std::size_t i = 0; i < written; ++i) out[i] = big[written - 1 - i];
  return true;
}

// Ed25519 over a message of any length, checked the way libgcrypt checks it ([S]B - [h]A must
// encode to R) but with SHA-512 fed straight from the caller's buffer and the curve arithmetic of
// libgcrypt's Ed25519 context, so the message is neither copied nor limited in size.
std::expected<void, std::string> ed25519_verify_streamed(const std::array<std::uint8_t, 32>& key,
                                                         const std::array<std::uint8_t, 64>& signature,
                                                         std::span<const std::uint8_t> message) {
  const auto fail = std::unexpected<std::string>("verification failed");
  gcry_md_hd_t raw_md = nullptr;
  if (gcry_md_open(&raw_md, GCRY_MD_SHA512, 0) != 0) return fail;
  const Md md(raw_md);
  gcry_md_write(md.get(), signature.data(), 32);
  gcry_md_write(md.get(), key.data(), 32);
  gcry_md_write(md.get(), message.data(), message.size());
  const Mpi h = from_little_endian(gcry_md_read(md.get(), GCRY_MD_SHA512), 64);
  const Mpi s = from_little_endian(signature.data() + 32, 32);

  gcry_ctx_t raw_ctx = nullptr;
  if (!h || !s || gcry_mpi_ec_new(&raw_ctx, nullptr, "Ed25519") != 0) return fail;
  const Ctx ctx(raw_ctx);
  const Mpi order(gcry_mpi_ec_get_mpi("n", ctx.get(), 1));
  const Mpi prime(gcry_mpi_ec_get_mpi("p", ctx.get(), 1));
  const Point base(gcry_mpi_ec_get_point("g", ctx.get(), 1));
  if (!order || !prime || !base || gcry_mpi_cmp(s.get(), order.get()) >= 0) return fail;

  const Mpi encoded_key(gcry_mpi_set_opaque_copy(nullptr, key.data(), 256));
  const Point a(gcry_mpi_point_new(0));
  if (!encoded_key || gcry_mpi_ec_decode_point(a.get(), encoded_key.get(), ctx.get()) != 0) return fail;
  const Mpi ax(gcry_mpi_new(0)), ay(gcry_mpi_new(0));
  if (gcry_mpi_ec_get_affine(ax.get(), ay.get(), a.get(), ctx.get()) != 0) return fail;
  // -A is (-x, y) on an Edwards curve.
  if (gcry_mpi_cmp_ui(ax.get(), 0) != 0) gcry_mpi_sub(ax.get(), prime.get(), ax.get());
  const Mpi one(gcry_mpi_set_ui(nullptr, 1));
  const Point minus_a(gcry_mpi_point_set(nullptr, ax.get(), ay.get(), one.get()));

  const Point sb(gcry_mpi_point_new(0)), ha(gcry_mpi_point_new(0)), sum(gcry_mpi_point_new(0));
  gcry_mpi_ec_mul(sb.get(), s.get(), base.get(), ctx.get());
  gcry_mpi_ec_mul(ha.get(), h.get(), minus_a.get(), ctx.get());
  gcry_mpi_ec_add(sum.get(), sb.get(), ha.get(), ctx.get());
  const Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0));
  if (gcry_mpi_ec_get_affine(x.get(), y.get(), sum.get(), ctx.get()) != 0) return fail;
  std::array<std::uint8_t, 32> encoded{};
  if (!to_little_endian(y.get(), encoded)) return fail;
  if (gcry_mpi_test_bit(x.get(), 0)) encoded[31] |= 0x80;
  if (!std::equal(encoded.begin(), encoded.end(), signature.begin())) return fail;
  return {};
}

std::expected<void, std::string> ed25519_verify(const std::array<std::uint8_t, 32>& key,
                                                const std::array<std::uint8_t, 64>& signature,
                                                std::span<const std::uint8_t> message) {
  init_gcrypt();
  if (message.size() > max_sexp_message) return ed25519_verify_streamed(key, signature, message);
  gcry_sexp_t raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", 32, key.data()))
    return std::unexpected("the public key cannot be used");
  const Sexp s_key(raw);
  if (gcry_sexp_build(&raw, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32))
    return std::unexpected("the signature cannot be used");
  const Sexp s_sig(raw);
  if (gcry_sexp_build(&raw, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()))
    return std::unexpected("the signed data cannot be used");
  const Sexp s_data(raw);
  if (gcry_pk_verify(s_sig.get(), s_data.get(), s_key.get()) != 0) return std::unexpected("verification failed");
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
  if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) return fail("its algorithm is not Ed25519");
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
  auto sig = decode_fixed<74>(lines[1], "the signature line");
  if (!sig) return fail(sig.error());
  constexpr std::string_view prefix = "trusted comment: ";
  if (!lines[2].starts_with(prefix)) return fail("the third line is not a trusted comment");
  auto global = decode_fixed<64>(lines[3], "the global signature line");
  if (!global) return fail(global.error());

  Signature s;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') s.mode = SignatureMode::legacy;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') s.mode = SignatureMode::prehashed;
  else return fail("its algorithm is neither Ed nor ED");
  std::ranges::copy(std::span(*sig).subspan(2, 8), s.key_id.begin());
  std::ranges::copy(std::span(*sig).subspan(10, 64), s.signature.begin());
  s.trusted_comment = lines[2].substr(prefix.size());
  s.global_signature = *global;
  return s;
}

std::expected<void, std::string> verify(std::span<const std::uint8_t> data, const PublicKey& key,
                                        const Signature& signature) {
  if (signature.key_id != key.key_id) return std::unexpected("the package was signed with another key");

  if (signature.mode == SignatureMode::prehashed) {
    init_gcrypt();
    gcry_md_hd_t raw = nullptr;
    if (gcry_md_open(&raw, GCRY_MD_BLAKE2B_512, 0) != 0) return std::unexpected("BLAKE2b-512 is unavailable");
    const Md md(raw);
    gcry_md_write(md.get(), data.data(), data.size());
    const auto* digest = gcry_md_read(md.get(), GCRY_MD_BLAKE2B_512);
    if (auto r = ed25519_verify(key.key, signature.signature, std::span(digest, 64)); !r)
      return std::unexpected("the package signature does not match");
  } else {
    if (auto r = ed25519_verify(key.key, signature.signature, data); !r)
      return std::unexpected("the package signature does not match");
  }

  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (auto r = ed25519_verify(key.key, signature.global_signature, global_message); !r)
    return std::unexpected("the trusted comment's global signature does not match");
  return {};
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
