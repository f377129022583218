#pragma once
// Staged rollouts: which installations a release is offered to, and when a ready release must be
// installed at the latest. Plain decisions over the manifest's values and the install id.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::update {

// A random identity drawn once per installation; it only ever feeds the rollout rule and is
// never logged or sent anywhere.
using InstallId = std::array<std::uint8_t, 16>;

struct Rollout {
  int percent = 100;  // 0 to 100
  bool halted = false;
};

// The manifest's optional "rollout" member: nothing when absent (everyone), or a failure naming
// the fault when it has the wrong type or a value out of range.
std::expected<std::optional<Rollout>, std::string> read_rollout(const nlohmann::json& manifest);

// The first 32 bits (big-endian) of SHA-256(install id followed by the version text), modulo 10,000.
std::uint32_t rollout_bucket(const InstallId& id, std::string_view version);

// True when the bucket lies below percent x 100: the same id and version always give the same answer,
// and another version draws the early installations afresh.
bool in_rollout(const InstallId& id, std::string_view version, int percent);

enum class Offering { offered, not_in_rollout, halted, bad_rollout };

// Whether a release is offered to this installation. A person's own "Check for updates" skips the
// percentage, never a halt; a faulty rollout member offers the release to nobody.
Offering decide_offering(const std::expected<std::optional<Rollout>, std::string>& rollout, const InstallId& id,
                         std::string_view version, bool asked_by_person);

inline constexpr double default_defer_hours = 24;
inline constexpr double max_defer_hours = 72;

// The manifest's "defer_hours" (a number; absent or unusable: 24; above 72: 72) and "critical"
// (true: one hour) as the time from ready to the latest install.
std::chrono::minutes install_deadline_after(const nlohmann::json& manifest);

}  // namespace quorvane::update
