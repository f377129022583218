#include "journal/folder.hpp"

#include <windows.h>

#include "journal/sqlite.hpp"

namespace quorvane::journal {


// The folder lies in the user's local application data, whose inherited access list already
// leaves it to that user (and the system); nothing further is set here.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("cannot create " + sqlite::file_name(folder) + ": " + error.message());
  return {};
}

std::expected<void, std::string> make_private_file(const std::filesystem::path&) { return {}; }

std::expected<void, std::string> write_durably(const std::filesystem::path& file, std::string_view text) {
  const auto aside = std::filesystem::path(file).concat(".new");
  HANDLE handle = CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected("cannot create " + sqlite::file_name(aside));
  DWORD written = 0;
  const bool ok = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size() && FlushFileBuffers(handle);
  CloseHandle(handle);
  if (!ok) return std::unexpected("cannot write " + sqlite::file_name(aside));
  if (!MoveFileExW(aside.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::unexpected("cannot replace " + sqlite::file_name(file));
  return {};
}

// NTFS makes a file's directory entry durable with the file's own metadata; SQLite flushes the file.
std::expected<void, std::string> sync_folder(const std::filesystem::path&) { return {}; }

}  // namespace quorvane::journal
