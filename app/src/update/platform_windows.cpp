#include <windows.h>

#include "common/text.hpp"
#include "update/platform.hpp"

namespace quorvane::update {

std::expected<std::string, std::string> current_executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::unexpected("the running executable's path is unknown: error " + std::to_string(GetLastError()));
    if (n < path.size()) {
      path.resize(n);
      return from_wide(path);
    }
    path.resize(path.size() * 2);
  }
}

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = to_wide(name);
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(n);
  return from_wide(value);
}

}  // namespace quorvane::update
