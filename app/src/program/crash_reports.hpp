#pragma once
// Crash reports in a running program: what the start-up learns of the last run, the handlers,
// the pages told once, and the engine's page process crashes recorded like the program's own.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/policies.hpp"
#include "insight/crash/report_folder.hpp"
#include "shell/shell.hpp"

namespace quorvane {

// What the running program knows of itself that its crash reports and diagnostics tell.
struct ProgramFacts {
  std::filesystem::path data_folder;
  std::string version;
  std::optional<insight::crash::UnseenCrash> last_crash;
  config::Policies policies;  // in force
};

// At start-up, before other threads: logs "the last run ended by a crash" when it did, keeps the
// report folder within its limits and installs the handlers. The crash the pages are to hear of.
std::optional<insight::crash::UnseenCrash> start_crash_reports(const std::filesystem::path& data_folder,
                                                               std::string_view version);

// Once the loop runs: sends "shell-crashed" {at, kind} once, when a page first listens, and
// records each crash of a window's page process.
void watch_crashes(shell::App& app, std::optional<insight::crash::UnseenCrash> last_crash,
                   const std::filesystem::path& data_folder, std::string version);

// The report of a page process that ended, or nothing when the shell itself ended it.
std::optional<nlohmann::json> page_process_report(std::string_view window, const shell::engine::ProcessEnded& ended,
                                                  std::string_view version, std::string_view os, std::string_view at);

}  // namespace quorvane
