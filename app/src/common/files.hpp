#pragma once
// Small files that must never be seen half-written: records, plans and ids in the data folder.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Writes `text` beside `path` and renames it over, so that readers see the old file or the new.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view text);
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit = 1 << 20);
// Copies `from` to `to`, replacing what is there. An old copy that is still running (a watcher of
// an earlier update) cannot be overwritten on Windows, but it can be moved aside.
std::expected<void, std::string> copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quorvane
