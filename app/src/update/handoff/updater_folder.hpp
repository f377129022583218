#pragma once
// The fresh folder an update is written to, and the installer file's name in it.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "update/handoff/package_kind.hpp"

namespace quorvane::update::handoff {

using RandomSource = std::function<std::expected<void, std::string>(std::span<std::uint8_t>)>;

// Package names and version texts become parts of file names: only the characters of a
// semantic version are accepted, so no value can name another folder.
std::expected<void, std::string> check_name_part(std::string_view what, std::string_view text);

// Six characters drawn uniformly from A-Z, a-z and 0-9.
std::expected<std::string, std::string> random_suffix(const RandomSource& random);

// "<package>-<version>-updater-<suffix>".
std::string updater_folder_name(std::string_view package_name, std::string_view version, std::string_view suffix);

// "<package>-<version>-installer" with ".exe", ".msi" or ".deb" (not used for a ZIP archive).
std::string installer_file_name(std::string_view package_name, std::string_view version, PackageKind kind);

// Creates a new updater folder in `parent`, drawing a fresh name while the drawn one exists.
std::expected<std::string, std::string> create_updater_folder(const std::string& parent,
                                                              std::string_view package_name,
                                                              std::string_view version,
                                                              const RandomSource& random);

}  // namespace quorvane::update::handoff
