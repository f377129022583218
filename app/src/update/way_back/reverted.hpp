#pragma once
// Versions taken back on this installation ("reverted.json" in the data folder): never installed
// again by the updater, whatever a manifest offers; a strictly higher version is offered as usual.
// The last revert is told to the pages on the reverted-to version's first start and shown in the
// update status until the next update is marked good.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::update {

inline constexpr const char* reverted_file_name = "reverted.json";

struct RevertedVersion {
  std::string version;
  std::string sha256;  // of its package, empty when it was not kept
};

struct LastRevert {
  std::string from;
  std::string to;
  std::string reason;
  bool announced = false;  // the pages of `to` were told
};

struct RevertRecord {
  std::vector<RevertedVersion> versions;
  std::optional<LastRevert> last;

  bool refuses(std::string_view version) const;
  bool refuses_package(std::string_view sha256) const;
};

nlohmann::json to_json(const LastRevert& revert);  // {from, to, reason}

class RevertFile {
 public:
  explicit RevertFile(const std::filesystem::path& data_folder) : path_(data_folder / reverted_file_name) {}
  // An empty record when there is none; a damaged one reads as empty too.
  RevertRecord load() const;
  std::expected<void, std::string> save(const RevertRecord& record) const;
  // Adds `version` to the refused ones and makes this revert the last.
  std::expected<void, std::string> add(RevertedVersion version, LastRevert revert) const;

 private:
  std::filesystem::path path_;
};

}  // namespace quorvane::update
