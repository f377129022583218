#include "program/crash_reports.hpp"

#include <chrono>
#include <memory>

#include "common/log.hpp"
#include "insight/crash/engine_dumps.hpp"
#include "insight/crash/handler.hpp"
#include "insight/crash/report_text.hpp"

namespace quorvane {
namespace {

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string rfc3339_text(std::int64_t seconds) {
  char buffer[32];
  insight::crash::FixedText text(buffer, sizeof buffer);
  insight::crash::add_rfc3339(text, seconds);
  return std::string(text.view());
}

// The report's word for how the page process ended.
std::string_view reason_word(shell::ProcessEnd reason) {
  switch (reason) {
    case shell::ProcessEnd::crashed: return "crashed";
    case shell::ProcessEnd::out_of_memory: return "out-of-memory";
    case shell::ProcessEnd::ended_by_shell: return "ended-by-shell";
    case shell::ProcessEnd::browser_exited: return "browser-exited";
  }
  return "ended";
}

}  // namespace

std::optional<insight::crash::UnseenCrash> start_crash_reports(const std::filesystem::path& data_folder,
                                                               std::string_view version) {
  const auto folder = insight::crash::report_folder(data_folder);
  auto last = insight::crash::take_unseen_crash(folder);
  if (last) log::warning("crash", "the last run ended by a crash (" + last->kind + " at " + last->at + ")");
  insight::crash::prune_reports(folder);
  // The engine's dumps of the last run; the engine's user data folder is the data folder.
  insight::crash::record_engine_dumps(insight::crash::engine_dump_folder(data_folder), folder, version,
                                      insight::crash::os_description(), seconds_now());
  if (auto installed = insight::crash::install_crash_handler(folder, version); !installed)
    log::error("crash", "crash reports are off: " + installed.error());
  return last;
}

std::optional<nlohmann::json> page_process_report(std::string_view window, const shell::engine::ProcessEnded& ended,
                                                  std::string_view version, std::string_view os, std::string_view at) {
  if (ended.reason == shell::ProcessEnd::ended_by_shell) return std::nullopt;
  nlohmann::json report{{"at", at},     {"kind", "web-process"},
                        {"version", version}, {"os", os},
                        {"window", window},   {"reason", reason_word(ended.reason)}};
  if (ended.exit_code) report["exit_code"] = *ended.exit_code;
  if (!ended.module.empty()) report["module"] = ended.module;
  return report;
}

void watch_crashes(shell::App& app, std::optional<insight::crash::UnseenCrash> last_crash,
                   const std::filesystem::path& data_folder, std::string version) {
  if (last_crash) {
    auto pending = std::make_shared<std::optional<insight::crash::UnseenCrash>>(std::move(last_crash));
    app.events().set_producer_switch("shell-crashed", [pending, weak = app.weak()](bool listening) {
      const auto app = weak.lock();
      if (!listening || !*pending || !app) return;
      app->emit("shell-crashed", {{"at", (*pending)->at}, {"kind", (*pending)->kind}});
      pending->reset();
    });
  }
  app.on_page_process_ended([folder = insight::crash::report_folder(data_folder), version,
                             os = insight::crash::os_description()](std::string_view window,
                                                                     const shell::engine::ProcessEnded& ended) {
    const auto at = seconds_now();
    const auto report = page_process_report(window, ended, version, os, rfc3339_text(at));
    if (!report) return;
    if (auto written = insight::crash::write_report(folder, *report, at); !written)
      log::error("crash", "the page process's crash cannot be recorded: " + written.error());
    else
      log::warning("crash", "window " + std::string(window) + ": the page process ended (" +
                                std::string(reason_word(ended.reason)) + "), recorded in " +
                                written->filename().string());
  });
}

}  // namespace quorvane
