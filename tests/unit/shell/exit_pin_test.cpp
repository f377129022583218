#include <gtest/gtest.h>
#include <sodium.h>

#include "shell/exit_pin.hpp"

namespace quorvane::shell {
namespace {

using namespace std::chrono_literals;
using Outcome = ExitPinGate::Outcome;

std::string hash_of(std::string_view pin) {
  EXPECT_GE(sodium_init(), 0);
  char out[crypto_pwhash_STRBYTES];
  EXPECT_EQ(crypto_pwhash_str(out, pin.data(), pin.size(), crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN), 0);
  return out;
}

TEST(ExitPin, MatchesOnlyThePinOfLibsodiumsHash) {
  const auto hash = hash_of("2468");
  EXPECT_TRUE(pin_matches(hash, "2468"));
  for (const char* other : {"2469", "246", "24680", "", " 2468"}) EXPECT_FALSE(pin_matches(hash, other)) << other;
  EXPECT_FALSE(pin_matches("", "2468"));
  EXPECT_FALSE(pin_matches("2468", "2468"));
  EXPECT_FALSE(pin_matches(hash.substr(0, hash.size() - 1), "2468"));
}

// The dialog's whole course, step by step: what is typed, when, what the gate answers and what the
// dialog then shows.
TEST(ExitPin, ThreeWrongTriesBringAWaitAndTheRightPinQuits) {
  const auto hash = hash_of("2468");
  ExitPinGate gate([&hash](std::string_view pin) { return pin_matches(hash, pin); });
  const ExitPinGate::Clock::time_point t0{};
  struct Step {
    std::chrono::milliseconds at;
    const char* pin;  // nothing typed: the dialog is only looked at
    std::optional<Outcome> outcome;
    const char* shown;
    bool accepts_input;
  };
  const std::vector<Step> steps = {
      {0ms, nullptr, {}, "Enter the PIN to quit quorvane.", true},
      {1s, "1111", Outcome::wrong, "Wrong PIN. 2 tries left before a wait.", true},
      {2s, "2222", Outcome::wrong, "Wrong PIN. 1 try left before a wait.", true},
      {3s, "3333", Outcome::wrong, "Too many wrong PINs. Try again in 30 s.", false},
      {3s + 500ms, nullptr, {}, "Too many wrong PINs. Try again in 30 s.", false},
      {4s + 1ms, nullptr, {}, "Too many wrong PINs. Try again in 29 s.", false},
      // The right PIN is not even checked during the wait.
      {10s, "2468", Outcome::waiting, "Too many wrong PINs. Try again in 23 s.", false},
      {33s - 1ms, nullptr, {}, "Too many wrong PINs. Try again in 1 s.", false},
      {33s, nullptr, {}, "Enter the PIN to quit quorvane.", true},
      {34s, "1111", Outcome::wrong, "Wrong PIN. 2 tries left before a wait.", true},
      {35s, "2468", Outcome::accepted, "Enter the PIN to quit quorvane.", true},
  };
  for (const auto& step : steps) {
    const auto now = t0 + step.at;
    if (step.pin) EXPECT_EQ(gate.submit(step.pin, now), step.outcome) << step.at.count() << " ms";
    const auto view = gate.view(now);
    EXPECT_EQ(view.message, step.shown) << step.at.count() << " ms";
    EXPECT_EQ(view.accepts_input, step.accepts_input) << step.at.count() << " ms";
  }
}

}  // namespace
}  // namespace quorvane::shell
