#pragma once
// When a running program looks for updates next.
#include <chrono>
#include <functional>
#include <optional>

namespace quorvane::update {

// A number drawn uniformly from [0, 1).
using UnitRandom = std::function<double()>;

// The wait before the next periodic check: the interval drawn within +-10%, so a fleet switched on at
// the same minute spreads its checks; nothing when the interval is 0 (periodic checks off).
std::optional<std::chrono::milliseconds> next_check_wait(std::chrono::milliseconds interval, const UnitRandom& random);

// Draws from the system's secure random source, so tills never share a seed.
double system_unit_random();

}  // namespace quorvane::update
