#include "common/text.hpp"
#include "common/win32/system.hpp"
#include "update/client/platform.hpp"

namespace quorvane::update {

std::expected<std::string, std::string> current_executable_path() {
  const auto path = win32::executable_path();
  if (!path) return std::unexpected("the running executable's path is unknown: error " + std::to_string(path.error()));
  return from_wide(*path);
}

std::optional<std::string> environment_variable(const char* name) { return win32::environment_variable(name); }

}  // namespace quorvane::update
