#pragma once
// The installation's own random identity, drawn once and kept in the data folder.
#include <expected>
#include <filesystem>
#include <string>

#include "update/client/rollout.hpp"

namespace quorvane::update {

inline constexpr const char* install_id_file_name = "install-id";

// Reads the id kept in `folder`, or draws a new one from the system's secure random source and
// keeps it there. A file that holds no id (damaged, edited) is replaced by a new draw. Failure
// texts never hold the id.
std::expected<InstallId, std::string> load_or_create_install_id(const std::filesystem::path& folder);

}  // namespace quorvane::update
