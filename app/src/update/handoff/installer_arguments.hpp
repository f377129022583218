#pragma once
// The installer's command line: install mode switches, the program's own arguments passed on,
// and the program that is started.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::update::handoff {

enum class InstallMode { basic_ui, quiet, passive };

struct WindowsInstallSettings {
  InstallMode install_mode = InstallMode::passive;
  std::vector<std::string> installer_args;  // passed to the installer unchanged
  bool start_program = true;                 // quiet and passive installs start the program when done
};

// One program argument as an NSIS setup program's command-line parser reads it back.
std::string nsis_escape(std::string_view argument);

// One program argument inside the LAUNCHAPPARGS property handed to msiexec.
std::string msi_escape(std::string_view argument);

std::vector<std::string> nsis_arguments(const WindowsInstallSettings& settings,
                                        std::span<const std::string> program_arguments);

std::vector<std::string> msi_arguments(std::string_view installer_path, const WindowsInstallSettings& settings,
                                       std::span<const std::string> program_arguments);

// The parameter text: the arguments joined by single spaces, with nothing more quoted.
std::string join_arguments(std::span<const std::string> arguments);

// msiexec under the system root when SYSTEMROOT is set, else the bare name for the search path.
std::string msiexec_path(const std::optional<std::string>& system_root);

}  // namespace quorvane::update::handoff
