#pragma once
#include <filesystem>
#include <string_view>

namespace quorvane {

// The user's data folder of the program with `identifier`, where the log, the update records and
// packages live: %LOCALAPPDATA%\<identifier> on Windows, $XDG_DATA_HOME/<identifier>
// (default ~/.local/share/<identifier>) elsewhere.
std::filesystem::path data_folder(std::string_view identifier);

}  // namespace quorvane
