#pragma once
// The installer hand-off: the last step of an update. It writes the verified package's installer
// to a fresh temporary folder, runs the pre-exit hook, starts the installer and ends the process.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "update/handoff/installer_arguments.hpp"

namespace quorvane::update::handoff {

struct InstallRequest {
  std::span<const std::uint8_t> package;  // verified bytes; must outlive the call
  std::string version;                    // the offered version, normalised
  std::string package_name = "quorvane";
  WindowsInstallSettings windows;
  std::vector<std::string> process_arguments;  // as the process received them, program path first
  std::function<void()> before_exit;           // the window shell's clean-up
};

// Set by the first update run of this process that starts an installer.
std::atomic<bool>& process_launch_claim();

// How the hand-off leaves the process: starting the installer through the desktop shell, then
// ending with exit code 0. Tests replace them; `system_effects()` gives the real ones.
struct Effects {
  std::function<void(const std::string& program, const std::string& parameters)> open_with_shell;
  std::function<void()> exit_process;
  // Only the run that claims this first starts an installer; a later one drops its package.
  std::atomic<bool>* launch_claim = &process_launch_claim();
};

Effects system_effects();

// Fails, before the pre-exit hook has run, when the package is of no kind this system can install,
// its installer cannot be written or extracted, or another run of this process has already started
// an installer; whatever was written by then stays. Otherwise runs the hook, starts the installer,
// which nobody can change until it has been started, and ends the process; returns only if
// `exit_process` does.
std::expected<void, std::string> install(const InstallRequest& request, const Effects& effects = system_effects());

}  // namespace quorvane::update::handoff
