#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cwctype>

#include "common/text.hpp"
#include "program/machine_policy.hpp"

namespace quorvane {
namespace {

constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring lower(std::wstring text) {
  std::ranges::transform(text, text.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return text;
}

std::wstring known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring out;
  if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK) out = path;
  CoTaskMemFree(path);
  return out;
}

}  // namespace

bool installed_per_machine(std::string_view executable_path) {
  const std::wstring program = lower(to_wide(executable_path));
  for (const auto& id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86}) {
    const std::wstring folder = lower(known_folder(id));
    if (!folder.empty() && program.starts_with(folder + L"\\")) return true;
  }
  return false;
}

std::expected<void, std::string> set_start_at_logon(bool on, std::string_view product_name,
                                                    std::string_view executable_path) {
  const std::wstring name = to_wide(product_name);
  LSTATUS status = ERROR_SUCCESS;
  if (on) {
    // The same value the setup program writes: the quoted path of the program.
    const std::wstring command = L"\"" + to_wide(executable_path) + L"\"";
    status = RegSetKeyValueW(HKEY_CURRENT_USER, run_key, name.c_str(), REG_SZ, command.c_str(),
                             static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    status = RegDeleteKeyValueW(HKEY_CURRENT_USER, run_key, name.c_str());
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  if (status != ERROR_SUCCESS) return std::unexpected("the Run entry could not be changed: error " + std::to_string(status));
  return {};
}

}  // namespace quorvane
