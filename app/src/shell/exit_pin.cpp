#include "shell/exit_pin.hpp"

#include <sodium.h>

namespace quorvane::shell {

bool pin_matches(std::string_view hash, std::string_view pin) {
  if (sodium_init() < 0 || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  const std::string text(hash);
  return crypto_pwhash_str_verify(text.c_str(), pin.data(), pin.size()) == 0;
}

ExitPinGate::Outcome ExitPinGate::submit(std::string_view pin, Clock::time_point now) {
  if (now < wait_until_) return Outcome::waiting;
  if (check_(pin)) {
    wrong_ = 0;
    return Outcome::accepted;
  }
  if (++wrong_ >= exit_pin_tries) {
    wrong_ = 0;
    wait_until_ = now + exit_pin_wait;
  }
  return Outcome::wrong;
}

ExitPinGate::View ExitPinGate::view(Clock::time_point now) const {
  if (now < wait_until_) {
    // Rounded up, so the dialog never says 0 s while it still waits.
    const auto left = std::chrono::ceil<std::chrono::seconds>(wait_until_ - now).count();
    return {"Too many wrong PINs. Try again in " + std::to_string(left) + " s.", false};
  }
  if (wrong_ == 0) return {"Enter the PIN to quit quorvane."};
  const unsigned left = exit_pin_tries - wrong_;
  return {"Wrong PIN. " + std::to_string(left) + (left == 1 ? " try" : " tries") + " left before a wait."};
}

}  // namespace quorvane::shell
