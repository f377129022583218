#pragma once
// The way back needs the running version's package on the shelf. A setup program run by hand keeps
// itself there and every update keeps the package it installs, but a .deb installed by hand leaves
// nothing (dpkg keeps no copy): such an installation fetches its own package once, before its first
// update is handed off, from the release folder that the manifest names.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "update/client/updater.hpp"

namespace quorvane::update {

enum class OwnPackage {
  kept_before,  // the shelf holds it already
  not_needed,   // the update is of a kind that is installed unwatched (an MSI package, an archive)
  fetched,      // fetched, verified and kept now
  no_source,    // the manifest names no release folder (a server that publishes none)
};

// Makes sure the shelf in `data_folder` holds the running version's package before `update`
// (whose verified package is `update_package`) is handed off. The package is fetched from the
// manifest's release folder and verified exactly as an update is; a failure is returned and
// leaves the shelf as it was: the update then proceeds without a way back.
std::expected<OwnPackage, std::string> keep_own_package(const Client& client, const UpdateOffer& update,
                                                        std::span<const std::uint8_t> update_package,
                                                        const std::filesystem::path& data_folder);

}  // namespace quorvane::update
