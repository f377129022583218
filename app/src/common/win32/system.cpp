#include "common/win32/system.hpp"

#include "common/text.hpp"
#include "common/win32/handles.hpp"

namespace quorvane::win32 {

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  const UniqueLocal owned(buffer);
  std::string text = length != 0 ? from_wide(std::wstring_view(buffer, length)) : std::string();
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

std::expected<std::wstring, DWORD> temp_folder() {
  using GetTempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
  GetTempPathFunction get_temp_path = procedure<GetTempPathFunction>(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W");
  if (get_temp_path == nullptr) get_temp_path = &GetTempPathW;
  std::wstring path(MAX_PATH + 1, L'\0');
  DWORD length = get_temp_path(static_cast<DWORD>(path.size()), path.data());
  if (length > path.size()) {
    path.resize(length);
    length = get_temp_path(static_cast<DWORD>(path.size()), path.data());
  }
  if (length == 0 || length > path.size()) return std::unexpected(GetLastError());
  path.resize(length);
  return path;
}

std::expected<std::wstring, DWORD> executable_path() {
  // Paths are at most 32767 characters long; the buffer doubles until the whole one fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::unexpected(GetLastError());
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) return std::unexpected(DWORD{ERROR_INSUFFICIENT_BUFFER});
    path.resize(path.size() * 2);
  }
}

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = to_wide(name);
  // An empty value also reads as 0 characters; only the error code tells it from an unset one.
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
  return from_wide(value);
}

}  // namespace quorvane::win32
