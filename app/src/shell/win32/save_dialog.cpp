#include "shell/win32/save_dialog.hpp"

#include <commdlg.h>
#include <shlobj.h>

#include <vector>

#include "common/text.hpp"

namespace quorvane::shell::win32 {

std::optional<std::filesystem::path> save_file_in_dialog(HWND owner, const std::string& title,
                                                         const std::string& suggested_name) {
  std::vector<wchar_t> file(32768, L'\0');
  const std::wstring name = to_wide(suggested_name);
  if (name.size() >= file.size()) return std::nullopt;
  std::copy(name.begin(), name.end(), file.begin());
  const std::wstring caption = to_wide(title);
  wchar_t desktop[MAX_PATH] = L"";
  SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktop);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = L"ZIP archives (*.zip)\0*.zip\0All files\0*.*\0";
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = desktop[0] ? desktop : nullptr;
  dialog.lpstrTitle = caption.c_str();
  dialog.lpstrDefExt = L"zip";
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!GetSaveFileNameW(&dialog)) return std::nullopt;
  return std::filesystem::path(file.data());
}

}  // namespace quorvane::shell::win32
