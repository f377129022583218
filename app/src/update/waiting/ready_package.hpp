#pragma once
// A downloaded and verified package kept in the data folder until it is installed, so that the
// next start-up installs it without a second download. What is kept is verified again before use.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::update {

struct ReadyPackage {
  std::string version;
  std::optional<std::string> notes;
  std::string url;        // where it came from: a manifest naming the same package needs no download
  std::string signature;  // Base64 of the minisign signature file, as the manifest gave it
  std::vector<std::uint8_t> bytes;
  // When it became ready, so that its deadline is counted from then at every later start. A package
  // kept before this was recorded has none.
  std::optional<std::chrono::system_clock::time_point> ready_at;
  std::chrono::minutes install_within{std::chrono::hours(24)};
};

class ReadyPackageStore {
 public:
  explicit ReadyPackageStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Replaces whatever was kept: the older package is deleted first.
  std::expected<void, std::string> keep(const ReadyPackage& package) const;
  // The ready package, or nothing when none is kept or what is kept cannot be read whole.
  std::optional<ReadyPackage> load() const;
  // Records when the ready package became ready, for one kept without that moment.
  std::expected<void, std::string> note_ready_at(std::chrono::system_clock::time_point ready_at) const;
  void discard() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace quorvane::update
