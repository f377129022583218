#include "common/data_folder.hpp"

#include <cstdlib>

#include "common/text.hpp"

namespace quorvane {

std::filesystem::path data_folder(std::string_view identifier) {
#ifdef _WIN32
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && *local) {
    return std::filesystem::path(local) / to_wide(identifier);
  }
  return std::filesystem::temp_directory_path() / to_wide(identifier);
#else
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return std::filesystem::path(data) / identifier;
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local" / "share" / identifier;
  }
  return std::filesystem::temp_directory_path() / identifier;
#endif
}

}  // namespace quorvane
