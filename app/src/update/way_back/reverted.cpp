#include "update/way_back/reverted.hpp"

#include <algorithm>

#include "common/files.hpp"
#include "update/way_back/trial_record.hpp"

namespace quorvane::update {

bool RevertRecord::refuses(std::string_view version) const {
  return std::any_of(versions.begin(), versions.end(), [&](const RevertedVersion& v) { return v.version == version; });
}

bool RevertRecord::refuses_package(std::string_view sha256) const {
  return !sha256.empty() &&
         std::any_of(versions.begin(), versions.end(), [&](const RevertedVersion& v) { return v.sha256 == sha256; });
}

nlohmann::json to_json(const LastRevert& revert) {
  return {{"from", revert.from}, {"to", revert.to}, {"reason", revert.reason}};
}

RevertRecord RevertFile::load() const {
  RevertRecord record;
  const auto text = read_small_file(path_);
  if (!text) return record;
  const auto value = nlohmann::json::parse(*text, nullptr, false);
  if (!value.is_object()) return record;
  try {
    for (const auto& entry : value.at("versions"))
      record.versions.push_back({entry.at("version").get<std::string>(), entry.at("sha256").get<std::string>()});
    if (const auto& last = value.at("last"); !last.is_null())
      record.last = LastRevert{last.at("from").get<std::string>(), last.at("to").get<std::string>(),
                               last.at("reason").get<std::string>(), last.at("announced").get<bool>()};
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  return record;
}

std::expected<void, std::string> RevertFile::save(const RevertRecord& record) const {
  nlohmann::json versions = nlohmann::json::array();
  for (const auto& v : record.versions) versions.push_back({{"version", v.version}, {"sha256", v.sha256}});
  nlohmann::json last = nullptr;
  if (record.last) {
    last = to_json(*record.last);
    last["announced"] = record.last->announced;
  }
  return write_file_atomically(path_, nlohmann::json{{"versions", versions}, {"last", last}}.dump());
}

std::expected<void, std::string> RevertFile::add(RevertedVersion version, LastRevert revert) const {
  auto record = load();
  if (!record.refuses(version.version)) record.versions.push_back(std::move(version));
  record.last = std::move(revert);
  return save(record);
}

}  // namespace quorvane::update
