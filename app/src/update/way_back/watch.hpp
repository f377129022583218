#pragma once
// The watcher of an update: a small program of the version being replaced, run from a copy in the
// data folder, so that nothing of the new version has to work for it to work. It runs the
// installer, starts the new version for its trial starts, and when two of them fail in a row it
// installs the previous version again from the package kept for it.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::update {

inline constexpr const char* watch_plan_file_name = "watch.json";
#ifdef _WIN32
inline constexpr const char* watcher_file_name = "quorvane-watcher.exe";
#else
inline constexpr const char* watcher_file_name = "quorvane-watcher";
#endif

struct WatchPlan {
  std::filesystem::path data_folder;
  std::string from;  // the version being replaced, and the one to go back to
  std::string to;    // the version being installed
  std::string installer;                 // the setup program, or the .deb for the opener
  std::string installer_parameters;      // Windows: the setup program's command line after its name
  std::string program;                   // the installed executable
  std::vector<std::string> arguments;    // the program's own arguments, without its path
  std::string pubkey;                    // minisign public key, Base64 of the key file
  bool require_signed_version = true;
};

nlohmann::json to_json(const WatchPlan& plan);
std::optional<WatchPlan> watch_plan_from_json(const nlohmann::json& value);

// What the watcher does to the world; the tests give their own.
struct WatchEffects {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds poll_every{250};
  // How long the installer may take to replace the program once it has been handed over.
  std::chrono::minutes install_within{30};
};

// After an update's hand-off: install, watch the trial starts, take the version back when due.
// Returns the watcher's exit code.
int watch_update(const WatchPlan& plan, const WatchEffects& effects = {});
// The program found its own trial failed: take it back now (at most once per version).
int revert_now(const WatchPlan& plan, const WatchEffects& effects = {});

// Starts the watcher's copy in `data_folder` with `mode` ("--after-update" or "--revert") and its
// plan, apart from this process so that it outlives it.
std::expected<void, std::string> start_watcher(const std::filesystem::path& data_folder, std::string_view mode);

// The watcher's copy and its plan in the kept-packages folder of `data_folder`.
std::filesystem::path watcher_copy(const std::filesystem::path& data_folder);
std::filesystem::path watch_plan_path(const std::filesystem::path& data_folder);

}  // namespace quorvane::update
