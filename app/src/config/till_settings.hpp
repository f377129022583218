#pragma once
// Till mode as the policies and the build decide it: read once at start-up.
#include <optional>
#include <string>
#include <vector>

namespace quorvane::config {

struct TillSettings {
  bool on = false;
  // Origins the main window may show beyond the application host and the vendor's subdomains.
  std::vector<std::string> allowed_sites;
  // The hash quitting asks the PIN of; without it, quitting asks nothing.
  std::optional<std::string> exit_pin;
};

}  // namespace quorvane::config
