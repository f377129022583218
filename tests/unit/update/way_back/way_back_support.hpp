#pragma once
// What the way back's tests share: a scratch folder, and minisign keys and signatures made here.
#include <gtest/gtest.h>

#include <sodium.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_folder.hpp"

namespace quorvane::update::testing {

using quorvane::unit::Scratch;

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

// A minisign key pair and prehashed signatures in minisign's own file format.
struct Signer {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";
  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key, secret_key);
  }
  std::string pubkey_file_base64() const {
    const std::string key = "Ed" + key_id + std::string(reinterpret_cast<const char*>(public_key), sizeof public_key);
    return base64("untrusted comment: minisign public key: 0807060504030201\n" + base64(key) + "\n");
  }
  std::string sign_base64(std::span<const std::uint8_t> data, std::string_view trusted_comment) const {
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, digest, sizeof digest, secret_key);
    std::string global_input(reinterpret_cast<const char*>(signature), sizeof signature);
    global_input += trusted_comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), secret_key);
    const std::string line = "ED" + key_id + std::string(reinterpret_cast<const char*>(signature), sizeof signature);
    return base64("untrusted comment: signature\n" + base64(line) + "\ntrusted comment: " + std::string(trusted_comment) +
                  "\n" + base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n");
  }
};

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace quorvane::update::testing
