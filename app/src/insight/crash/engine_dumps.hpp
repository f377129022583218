#pragma once
// The web engine's own crash dumps (WebView2 keeps them under its user data folder), each
// recorded once as a report of the engine's process, so they are counted and sent like the rest.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quorvane::insight::crash {

// Where WebView2 writes them in a user data folder.
std::filesystem::path engine_dump_folder(const std::filesystem::path& user_data_folder);

// Writes a "web-process" report into `report_folder` for each dump of `dump_folder` not recorded
// before; how many were new.
std::size_t record_engine_dumps(const std::filesystem::path& dump_folder, const std::filesystem::path& report_folder,
                                std::string_view version, std::string_view os, std::int64_t now);

}  // namespace quorvane::insight::crash
