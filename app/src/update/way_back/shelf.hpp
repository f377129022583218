#pragma once
// The way back: the installed versions' packages, kept in an owner-only "packages" folder under the
// data folder: the running version's, for an update to go back to, and one other (see
// versions_to_keep), never one of a version taken back. Each version has a folder of its own with
// the package under its own file name and either its verified minisign signature ("package.minisig")
// or, for a setup program a person ran by hand, the SHA-256 recorded at install time ("package.sha256").
// Nothing kept is used without being verified again.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "update/way_back/reverted.hpp"

namespace quorvane::update {

inline constexpr const char* shelf_folder_name = "packages";

struct ShelvedPackage {
  std::string version;
  std::filesystem::path package;               // the installer or the .deb
  std::optional<std::string> minisig_base64;   // the signature file, Base64-encoded as the manifest gives it
  std::optional<std::string> sha256_hex;       // or the digest recorded when a person installed it
};


// Makes `path` readable and writable by its owner alone (a folder: also enterable).
std::expected<void, std::string> restrict_to_owner(const std::filesystem::path& path);

class PackageShelf {
 public:
  explicit PackageShelf(const std::filesystem::path& data_folder)
      : data_folder_(data_folder), folder_(data_folder / shelf_folder_name) {}

  // Keeps a verified package with its signature while `running` is the running version, then lets
  // go of what versions_to_keep does not keep.
  std::expected<ShelvedPackage, std::string> keep_signed(std::string_view version, std::string_view file_name,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::string_view minisig_base64, std::string_view running) const;
  // Keeps a copy of the setup program a person ran, with its SHA-256, the same way; its version is
  // the one that runs from now on.
  std::expected<ShelvedPackage, std::string> keep_hand_run(std::string_view version,
                                                          const std::filesystem::path& setup) const;
  // The shelved package of `version`, as it is on disk (not yet verified).
  std::optional<ShelvedPackage> find(std::string_view version) const;
  // The versions kept, newest first.
  std::vector<std::string> versions() const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::expected<ShelvedPackage, std::string> keep(std::string_view version, std::string_view file_name,
                                                  std::span<const std::uint8_t> bytes,
                                                  std::optional<std::string> minisig_base64,
                                                  std::string_view running) const;
  void prune(std::string_view running, std::string_view kept) const;
  std::filesystem::path data_folder_;
  std::filesystem::path folder_;
};

// Which of the versions on the shelf (newest first) stay once `kept` has been put there while
// `running` runs: the running version's package, the way back of an update under way; the one just
// kept, the update itself; and when those are one, the newest other, the way back of the update
// after it. A version taken back on this installation never stays: it would be a way back to a
// version known to fail.
std::vector<std::string> versions_to_keep(std::span<const std::string> on_shelf, std::string_view running,
                                          std::string_view kept, const RevertRecord& reverted);

// Verifies a kept package again: its signature against `pubkey_base64` (which must name
// `package.version` where the build requires it), or its recorded SHA-256.
std::expected<void, std::string> verify_shelved(const ShelvedPackage& package, std::string_view pubkey_base64,
                                                bool require_signed_version);

}  // namespace quorvane::update
