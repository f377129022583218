#pragma once
// The PIN quitting asks for in till mode, as the dialog's state: each try checked against the
// administrator's hash, and after three wrong ones in a row a wait before the next. The dialog on
// each target shows what this says and hands it what was typed. Event-loop thread only.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane::shell {

inline constexpr unsigned exit_pin_tries = 3;
inline constexpr std::chrono::seconds exit_pin_wait{30};

// Whether `pin` is the one `hash` (libsodium's crypto_pwhash_str) was made from.
bool pin_matches(std::string_view hash, std::string_view pin);

class ExitPinGate {
 public:
  using Clock = std::chrono::steady_clock;
  using Check = std::function<bool(std::string_view pin)>;

  explicit ExitPinGate(Check check) : check_(std::move(check)) {}

  enum class Outcome {
    accepted,  // the program quits
    wrong,     // another try
    waiting,   // not checked: the wait is not over
  };
  Outcome submit(std::string_view pin, Clock::time_point now);

  // What the dialog shows now, and whether it takes a PIN.
  struct View {
    std::string message;
    bool accepts_input = true;
  };
  View view(Clock::time_point now) const;

 private:
  Check check_;
  unsigned wrong_ = 0;  // wrong tries since the last wait
  Clock::time_point wait_until_{};
};

}  // namespace quorvane::shell
