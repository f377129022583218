#include "update/waiting/schedule.hpp"

#include <algorithm>
#include <cmath>

#include <sodium.h>

namespace quorvane::update {

std::optional<std::chrono::milliseconds> next_check_wait(std::chrono::milliseconds interval, const UnitRandom& random) {
  if (interval <= std::chrono::milliseconds::zero()) return std::nullopt;
  const double unit = std::clamp(random(), 0.0, 1.0);
  const double ms = static_cast<double>(interval.count()) * (0.9 + 0.2 * unit);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(ms)));
}

double system_unit_random() {
  if (sodium_init() < 0) return 0.5;
  return randombytes_uniform(1'000'000) / 1'000'000.0;
}

}  // namespace quorvane::update
