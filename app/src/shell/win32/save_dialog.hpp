#pragma once
// The native dialog that asks where to save a file.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quorvane::shell::win32 {

// Blocks in the dialog's own message loop until the person chooses or cancels; the chosen path.
// An existing file is replaced only after the dialog asked.
std::optional<std::filesystem::path> save_file_in_dialog(HWND owner, const std::string& title,
                                                         const std::string& suggested_name);

}  // namespace quorvane::shell::win32
