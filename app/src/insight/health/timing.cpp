#include "insight/health/timing.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "config/build_settings.hpp"

namespace quorvane::health {
namespace {

std::optional<std::chrono::milliseconds> milliseconds_from(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return std::chrono::milliseconds(value);
}

}  // namespace

HealthTiming health_timing() {
  HealthTiming timing;
  if constexpr (config::build_settings::standin_health_timing) {
    if (const char* value = std::getenv("QUORVANE_STANDIN_HEALTH_TIMING")) {
      const std::string_view text(value);
      const auto first_colon = text.find(':');
      const auto second_colon = first_colon == std::string_view::npos ? first_colon : text.find(':', first_colon + 1);
      if (second_colon == std::string_view::npos) return timing;
      const auto first = milliseconds_from(text.substr(0, first_colon));
      const auto interval = milliseconds_from(text.substr(first_colon + 1, second_colon - first_colon - 1));
      const auto retry = milliseconds_from(text.substr(second_colon + 1));
      if (first && interval && retry && interval->count() > 0 && retry->count() > 0) {
        timing = {*first, *interval, *retry, std::min(timing.scan, *interval)};
      }
    }
  }
  return timing;
}

std::chrono::milliseconds jittered(std::chrono::milliseconds interval, double unit) {
  const double factor = 0.9 + 0.2 * std::clamp(unit, 0.0, 1.0);
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(interval.count()) * factor));
}

std::chrono::milliseconds retry_wait(const HealthTiming& timing, unsigned failures) {
  auto wait = timing.retry;
  for (unsigned i = 1; i < failures && wait < timing.interval; ++i) wait *= 2;
  return std::min(wait, timing.interval);
}

}  // namespace quorvane::health
