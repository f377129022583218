#pragma once
// What the health reporter remembers between runs ("health/state.json" in the data folder): the
// crash reports already queued, the version that ran last (to notice an update) and the last
// revert told. A missing or damaged file reads as a first run.
#include <expected>
#include <filesystem>
#include <set>
#include <string>

namespace quorvane::health {

struct HealthState {
  std::set<std::string, std::less<>> sent_crashes;
  std::string last_version;
  std::string last_revert;  // "from to reason" of the revert told last
};

HealthState load_health_state(const std::filesystem::path& file);
std::expected<void, std::string> save_health_state(const std::filesystem::path& file, const HealthState& state);

}  // namespace quorvane::health
