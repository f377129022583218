#pragma once
// Extracting an update archive into its folder, and finding the installer among what it held.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/handoff/package_kind.hpp"
#include "update/handoff/system_files.hpp"
#include "update/handoff/zip_reader.hpp"

namespace quorvane::update::handoff {

// Whether an entry name stays inside the folder it is extracted to on every target: a relative
// path of plain names separated by "/", with no "." or ".." step, no backslash, drive, stream or
// device name, and no name that Windows would silently shorten into another.
std::expected<void, std::string> check_entry_name(std::string_view name);

// Judges every entry of the archive (names, duplicates, links) before anything is written.
std::expected<void, std::string> check_entries(const std::vector<ZipEntry>& entries);

// Reads, validates and extracts the whole archive into `folder`. Nothing is written unless every
// entry passes `check_entries`; a later failure leaves what was written so far.
std::expected<void, std::string> extract_zip(std::span<const std::uint8_t> archive, const std::string& folder);

struct InstallerChoice {
  std::string name;
  PackageKind kind = PackageKind::nsis_setup;
};

// The first file in listing order whose extension is exactly "exe" or "msi".
std::optional<InstallerChoice> pick_installer(std::span<const FolderEntry> listing);

}  // namespace quorvane::update::handoff
