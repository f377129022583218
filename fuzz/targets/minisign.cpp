// minisign public keys and signatures as the update client reads them (each file Base64-encoded as a
// whole), and the verification of a package with them. Whatever is accepted must write back to the
// same fields, and no changed signature may verify: the only signatures that pass for the fixed key
// and package below are the two minisign made.
//
// The first input byte chooses: bit 0 clear, the rest is the Base64 text as a server sends it; set,
// the rest is the file's text, which the target encodes (so the fuzzer works on the lines). Bit 1
// chooses the public key reader instead of the signature reader.
#include <algorithm>
#include <cstring>

#include "common/base64.hpp"
#include "fuzz_support.hpp"
#include "update/client/minisign.hpp"

namespace {

using namespace quorvane::update;
using quorvane::fuzz::check;
using quorvane::fuzz::encode_base64;

constexpr std::string_view package = "quorvane 0.2.0 package";
constexpr std::string_view key_line = "RWTmOoVsrVaFz+/SN3dOsAO9vhvq/WY3jXGfUEg/DPEsOFZZVK/J5fW4";

struct Known {
  std::string_view signature_line;
  std::string_view trusted_comment;
  std::string_view global_line;
};
constexpr Known known[] = {
    {"RUTmOoVsrVaFz2XxtJOQvE2rwkQ0fkjY0KbFebBvFyIt4ZWcstzpWgRPaP+x+LJB5xnINNNODNrt5Jff4t4m3MPgaBXk14QZRgg=",
     "timestamp:1700000000\tfile:pkg\tversion:0.2.0",
     "ALhUaWDuvYeSblXXpEB5jfYIkD/opxwDMYzznQuZ1pAjAX7pAcw4o1Zykl9IbyMKWXjo5GyEUtSc5KvP73GZDA=="},
    {"RWTmOoVsrVaFz0RJQvHoIpBYVp0iD12lezHRS9QgZ+FP2j9CixaLUTiG1pfDFx6iHl6qFotWspwucYpvJl3con8u0mD2ZWMUBgI=",
     "timestamp:1700000000\tfile:pkg",
     "wx+IVWnVpAUpRU5TnMc6/aFLKJAVAiddhfuQWwCLqkY0YUuKM3uXW+0wFsDEXv0PTxKpMWYv1hoDzSEdSl6VAA=="},
};

std::string encode(std::string_view text) { return encode_base64(std::vector<std::uint8_t>(text.begin(), text.end())); }

template <std::size_t N>
std::vector<std::uint8_t> bytes(const std::array<std::uint8_t, N>& a) {
  return {a.begin(), a.end()};
}

const PublicKey& fixed_key() {
  static const PublicKey key = *read_public_key(encode("untrusted comment: key\n" + std::string(key_line) + "\n"));
  return key;
}

void check_signature(const Signature& s) {
  check(s.trusted_comment.size() <= max_trusted_comment_bytes, "kept an over-long trusted comment");
  check(quorvane::fuzz::is_utf8(s.trusted_comment), "kept a trusted comment that is not UTF-8");
  for (const char c : s.trusted_comment)
    check(static_cast<unsigned char>(c) >= 0x20 || c == '\t', "kept a control character in the trusted comment");

  // Written back as minisign writes it, the signature reads back the same.
  std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(s.mode == SignatureMode::legacy ? 'd' : 'D')};
  line.insert(line.end(), s.key_id.begin(), s.key_id.end());
  line.insert(line.end(), s.signature.begin(), s.signature.end());
  const std::string file = "untrusted comment: again\n" + encode_base64(line) + "\ntrusted comment: " +
                           s.trusted_comment + "\n" + encode_base64(bytes(s.global_signature)) + "\n";
  const auto again = read_signature(encode(file));
  check(again && again->mode == s.mode && again->key_id == s.key_id && again->signature == s.signature &&
            again->trusted_comment == s.trusted_comment && again->global_signature == s.global_signature,
        "a signature does not read back from its own fields");

  // Fields of the trusted comment are pieces of it.
  for (const std::string_view name : {"file", "version", "timestamp"}) {
    if (const auto field = trusted_comment_field(s.trusted_comment, name)) {
      check(field->data() >= s.trusted_comment.data() &&
                field->data() + field->size() <= s.trusted_comment.data() + s.trusted_comment.size(),
            "a trusted comment field outside the comment");
      check(field->find('\t') == std::string_view::npos, "a trusted comment field spans a tab");
    }
  }

  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
  if (verify(data, fixed_key(), s)) {
    const bool is_known = std::ranges::any_of(known, [&](const Known& k) {
      return encode_base64(line) == k.signature_line && s.trusted_comment == k.trusted_comment &&
             encode_base64(bytes(s.global_signature)) == k.global_line;
    });
    check(is_known, "a signature that minisign did not make verifies");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string text = (data[0] & 1) ? encode(rest) : std::string(rest);
  if (data[0] & 2) {
    const auto key = read_public_key(text);
    if (key) {
      std::vector<std::uint8_t> line{'E', 'd'};
      line.insert(line.end(), key->key_id.begin(), key->key_id.end());
      line.insert(line.end(), key->key.begin(), key->key.end());
      const auto again = read_public_key(encode("untrusted comment: again\n" + encode_base64(line)));
      check(again && again->key_id == key->key_id && again->key == key->key, "a key does not read back");
    }
    return 0;
  }
  if (const auto signature = read_signature(text)) check_signature(*signature);
  return 0;
}
