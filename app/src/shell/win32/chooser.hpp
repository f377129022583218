#pragma once
// The chooser: a task dialog over a window with one radio button per item.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane::shell::win32 {

// Blocks in the dialog's own message loop until the person picks or cancels; the picked index.
std::optional<std::size_t> choose_in_dialog(HWND owner, const std::string& title, const std::vector<std::string>& items);

}  // namespace quorvane::shell::win32
