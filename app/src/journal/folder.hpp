#pragma once
// What the journal asks of the file system beyond SQLite: a folder only its owner can enter, and
// the folder's own entries made durable.
#include <expected>
#include <filesystem>
#include <string>

namespace quorvane::journal {

// Creates `folder` (and its parents) when missing and leaves it to its owner alone.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);
// Leaves the file to its owner alone.
std::expected<void, std::string> make_private_file(const std::filesystem::path& file);
// Replaces `file` with `text` so that a power cut leaves the old text or the new, never a mix, and
// the new one is on the disk when this returns.
std::expected<void, std::string> write_durably(const std::filesystem::path& file, std::string_view text);
// Makes the folder's entries (files created or renamed in it) survive a power cut.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);

}  // namespace quorvane::journal
