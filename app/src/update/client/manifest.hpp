#pragma once
// The update manifest: the JSON object an update server answers with, read strictly.
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/client/rollout.hpp"
#include "update/client/version.hpp"

namespace quorvane::update {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Static form: platform key to entry. Dynamic form: the one top-level entry, for every platform.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> everywhere;
  // A faulty "rollout" leaves the rest of the manifest readable: the release is offered to nobody.
  std::expected<std::optional<Rollout>, std::string> rollout = std::nullopt;
  std::chrono::minutes install_within{std::chrono::hours(24)};  // from "defer_hours" and "critical"
  // "releases": the folder that holds every published version's own manifest as "<version>.json".
  // A faulty one leaves the rest readable, as a faulty rollout does: only the way back needs it.
  std::expected<std::optional<std::string>, std::string> releases = std::nullopt;
};

// Reads a manifest; fails with the first fault (a missing member, a wrong type, a bad version,
// a "pub_date" that is not an RFC 3339 date-time, an entry address that is not an absolute URL).
std::expected<Manifest, std::string> read_manifest(const nlohmann::json& value);

// The entry for the first key the manifest holds, or for every platform in the dynamic form.
std::expected<PlatformEntry, std::string> choose_entry(const Manifest& manifest, std::span<const std::string> keys);

// RFC 3339 date-time with "Z" or a numeric offset, such as 2024-02-29T13:05:09.5+01:00.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace quorvane::update
