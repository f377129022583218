#include "admin/hash_pin.hpp"

#include <sodium.h>

#include <algorithm>
#include <istream>
#include <ostream>

namespace quorvane::admin {

int hash_pin(std::span<const std::string> args, Streams& streams) {
  if (!args.empty()) {
    streams.err << "hash-pin takes no arguments: type the PIN, or pipe it in, on one line\n";
    return 2;
  }
  std::string pin;
  if (!std::getline(streams.in, pin)) {
    streams.err << "hash-pin: no PIN was given\n";
    return 1;
  }
  if (!pin.empty() && pin.back() == '\r') pin.pop_back();
  if (pin.size() < min_pin_length) {
    streams.err << "hash-pin: a PIN has at least " << min_pin_length << " characters\n";
    return 1;
  }
  if (std::ranges::any_of(pin, [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    streams.err << "hash-pin: a PIN holds no control characters\n";
    return 1;
  }
  if (sodium_init() < 0) {
    streams.err << "hash-pin: the cryptography library cannot start\n";
    return 1;
  }
  // The interactive limits keep a check in the till's dialog short; three wrong tries bring a wait.
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, pin.data(), pin.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    sodium_memzero(pin.data(), pin.size());
    streams.err << "hash-pin: not enough memory to hash the PIN\n";
    return 1;
  }
  sodium_memzero(pin.data(), pin.size());
  streams.out << hash << '\n';
  return 0;
}

}  // namespace quorvane::admin
