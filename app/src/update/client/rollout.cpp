#include "update/client/rollout.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <sodium.h>

namespace quorvane::update {

std::expected<std::optional<Rollout>, std::string> read_rollout(const nlohmann::json& manifest) {
  const auto it = manifest.find("rollout");
  if (it == manifest.end()) return std::nullopt;
  if (!it->is_object()) return std::unexpected("\"rollout\" is not an object");
  Rollout rollout;
  if (const auto percent = it->find("percent"); percent != it->end()) {
    // 12.0 is a whole number written another way; 12.5 is not a percentage this rule can draw.
    const bool whole = percent->is_number_integer() ||
                       (percent->is_number_float() && std::floor(percent->get<double>()) == percent->get<double>());
    if (!whole) return std::unexpected("\"rollout.percent\" is not a whole number");
    const double value = percent->get<double>();
    if (value < 0 || value > 100) return std::unexpected("\"rollout.percent\" is outside 0 to 100");
    rollout.percent = static_cast<int>(value);
  }
  if (const auto halted = it->find("halted"); halted != it->end()) {
    if (!halted->is_boolean()) return std::unexpected("\"rollout.halted\" is not a boolean");
    rollout.halted = halted->get<bool>();
  }
  return rollout;
}

std::uint32_t rollout_bucket(const InstallId& id, std::string_view version) {
  std::vector<unsigned char> input(id.begin(), id.end());
  input.insert(input.end(), version.begin(), version.end());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, input.data(), input.size());
  const std::uint32_t first = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                              (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  return first % 10'000;
}

bool in_rollout(const InstallId& id, std::string_view version, int percent) {
  return rollout_bucket(id, version) < static_cast<std::uint32_t>(std::clamp(percent, 0, 100)) * 100;
}

Offering decide_offering(const std::expected<std::optional<Rollout>, std::string>& rollout, const InstallId& id,
                         std::string_view version, bool asked_by_person) {
  if (!rollout) return Offering::bad_rollout;
  if (!*rollout) return Offering::offered;
  if ((*rollout)->halted) return Offering::halted;
  if (asked_by_person || in_rollout(id, version, (*rollout)->percent)) return Offering::offered;
  return Offering::not_in_rollout;
}

std::chrono::minutes install_deadline_after(const nlohmann::json& manifest) {
  using std::chrono::minutes;
  if (const auto critical = manifest.find("critical");
      critical != manifest.end() && critical->is_boolean() && critical->get<bool>())
    return minutes(60);
  double hours = default_defer_hours;
  if (const auto defer = manifest.find("defer_hours");
      defer != manifest.end() && defer->is_number() && defer->get<double>() >= 0)
    hours = std::min(defer->get<double>(), max_defer_hours);
  return minutes(static_cast<std::int64_t>(std::llround(hours * 60)));
}

}  // namespace quorvane::update
