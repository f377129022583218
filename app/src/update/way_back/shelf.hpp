#pragma once
// The way back: the installed versions' packages, kept in an owner-only "packages" folder under the
// data folder, the two newest versions only. Each version has a folder of its own with the package
// under its own file name and either its verified minisign signature ("package.minisig") or, for a
// setup program a person ran by hand, the SHA-256 recorded at install time ("package.sha256").
// Nothing kept is used without being verified again.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvane::update {

inline constexpr const char* shelf_folder_name = "packages";
inline constexpr std::size_t kept_versions = 2;

struct ShelvedPackage {
  std::string version;
  std::filesystem::path package;               // the installer or the .deb
  std::optional<std::string> minisig_base64;   // the signature file, Base64-encoded as the manifest gives it
  std::optional<std::string> sha256_hex;       // or the digest recorded when a person installed it
};

std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::expected<std::string, std::string> sha256_hex_of_file(const std::filesystem::path& path);

// Makes `path` readable and writable by its owner alone (a folder: also enterable).
std::expected<void, std::string> restrict_to_owner(const std::filesystem::path& path);

class PackageShelf {
 public:
  explicit PackageShelf(const std::filesystem::path& data_folder) : folder_(data_folder / shelf_folder_name) {}

  // Keeps an update's verified package with its signature, then deletes all but the two newest versions.
  std::expected<ShelvedPackage, std::string> keep_signed(std::string_view version, std::string_view file_name,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::string_view minisig_base64) const;
  // Keeps a copy of the setup program a person ran, with its SHA-256, the same way.
  std::expected<ShelvedPackage, std::string> keep_hand_run(std::string_view version,
                                                          const std::filesystem::path& setup) const;
  // The kept package of `version`, as it is on disk (not yet verified).
  std::optional<ShelvedPackage> find(std::string_view version) const;
  // The versions kept, newest first.
  std::vector<std::string> versions() const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::expected<ShelvedPackage, std::string> keep(std::string_view version, std::string_view file_name,
                                                  std::span<const std::uint8_t> bytes,
                                                  std::optional<std::string> minisig_base64) const;
  void prune() const;
  std::filesystem::path folder_;
};

// Verifies a kept package again: its signature against `pubkey_base64` (which must name
// `package.version` where the build requires it), or its recorded SHA-256.
std::expected<void, std::string> verify_shelved(const ShelvedPackage& package, std::string_view pubkey_base64,
                                                bool require_signed_version);

}  // namespace quorvane::update
