#include "journal/folder.hpp"

namespace quorvane::journal {

// The folder lies in the user's local application data, whose inherited access list already
// leaves it to that user (and the system); nothing further is set here.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("cannot create " + folder.string() + ": " + error.message());
  return {};
}

std::expected<void, std::string> make_private_file(const std::filesystem::path&) { return {}; }

// NTFS makes a file's directory entry durable with the file's own metadata; SQLite flushes the file.
std::expected<void, std::string> sync_folder(const std::filesystem::path&) { return {}; }

}  // namespace quorvane::journal
