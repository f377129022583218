#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "update/client/platform.hpp"

namespace quorvane::update {

std::expected<std::string, std::string> current_executable_path() {
  std::string path(4096, '\0');
  while (true) {
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::unexpected(std::string("the running executable's path is unknown: ") + std::strerror(errno));
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace quorvane::update
