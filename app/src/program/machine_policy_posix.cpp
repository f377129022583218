#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "program/machine_policy.hpp"

namespace quorvane {
namespace {

// $XDG_CONFIG_HOME/autostart, by default ~/.config/autostart: where a desktop session looks for
// programs to start at logon.
std::expected<std::filesystem::path, std::string> autostart_folder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    return std::filesystem::path(config) / "autostart";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".config" / "autostart";
  }
  return std::unexpected("neither XDG_CONFIG_HOME nor HOME is set");
}

// A desktop entry's Exec value quotes a path with reserved characters in double quotes, where
// '"', '`', '$' and '\' are escaped with a backslash.
std::string exec_argument(std::string_view path) {
  std::string out = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

// The Debian package installs for every user already and updates through the system's packages.
bool installed_per_machine(std::string_view) { return false; }

std::expected<void, std::string> set_start_at_logon(bool on, std::string_view product_name,
                                                    std::string_view executable_path) {
  const auto folder = autostart_folder();
  if (!folder) return std::unexpected(folder.error());
  const auto entry = *folder / (std::string(product_name) + ".desktop");
  std::error_code error;
  if (!on) {
    std::filesystem::remove(entry, error);
    if (error) return std::unexpected(entry.string() + ": " + error.message());
    return {};
  }
  std::filesystem::create_directories(*folder, error);
  if (error) return std::unexpected(folder->string() + ": " + error.message());
  std::ofstream file(entry, std::ios::binary | std::ios::trunc);
  file << "[Desktop Entry]\nType=Application\nName=" << product_name << "\nExec=" << exec_argument(executable_path)
       << "\nX-GNOME-Autostart-enabled=true\n";
  if (!file.flush()) return std::unexpected(entry.string() + " could not be written");
  return {};
}

}  // namespace quorvane
