/*
 * Reads and writes the reporter's memory as one JSON object. Loading never reports a failure:
 * whatever cannot be used keeps its default, and an empty last version later tells the reporter
 * that there is no update to announce.
 */
#include "insight/health/health_state.hpp"

#include <nlohmann/json.hpp>

#include "common/files.hpp"

namespace quorvane::health {

HealthState load_health_state(const std::filesystem::path& file) {
  HealthState state;
  const auto text = read_small_file(file);
  if (!text) return state;
  // With exceptions off, a syntax error gives a discarded value, which the object check below
  // turns away.
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return state;
  // Each member is checked for its type on its own, so one of the wrong kind does not cost the
  // others.
  if (const auto sent = json.find("sent_crashes"); sent != json.end() && sent->is_array())
    for (const auto& name : *sent)
      if (name.is_string()) state.sent_crashes.insert(name.get<std::string>());
  if (const auto version = json.find("last_version"); version != json.end() && version->is_string())
    state.last_version = version->get<std::string>();
  if (const auto revert = json.find("last_revert"); revert != json.end() && revert->is_string())
    state.last_revert = revert->get<std::string>();
  return state;
}

std::expected<void, std::string> save_health_state(const std::filesystem::path& file, const HealthState& state) {
  const nlohmann::json json{{"sent_crashes", state.sent_crashes},
                            {"last_version", state.last_version},
                            {"last_revert", state.last_revert}};
  return write_file_atomically(file, json.dump());
}

}  // namespace quorvane::health
