#include "update/way_back/watch.hpp"

#include <cstdio>
#include <thread>

#include "common/command_line.hpp"
#include "common/log.hpp"
#include "update/handoff/installer_arguments.hpp"
#include "common/process.hpp"
#include "update/way_back/log_area.hpp"
#include "update/way_back/reverted.hpp"
#include "update/way_back/shelf.hpp"
#include "update/way_back/trial_record.hpp"

namespace quorvane::update {
namespace {

// The watcher ends a start that shows no page a little after the program's own limit, so that
// the program's own account of it comes first when it can still give one.
constexpr std::chrono::seconds watcher_grace{15};

// The program's arguments as start_program passes them on this system.
std::vector<std::string> program_words(const std::vector<std::string>& arguments) {
#ifdef _WIN32
  std::vector<std::string> words;
  for (const auto& argument : arguments) words.push_back(quote_command_line_argument(argument));
  return words;
#else
  return arguments;
#endif
}

// Windows ends a process that could not even load with a status code, read best in hexadecimal.
std::string exit_code_text(int code) {
  if (code >= 0 && code < 0x10000) return std::to_string(code);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

void pause(const WatchEffects& effects) {
  if (effects.sleep) effects.sleep(effects.poll_every);
  else std::this_thread::sleep_for(effects.poll_every);
}

#ifndef _WIN32
// Waits until `program` is no longer the file it was: the package replaced it.
bool replaced(const std::string& program, const std::optional<std::string>& before, const WatchEffects& effects) {
  const auto until = effects.now() + effects.install_within;
  while (effects.now() < until) {
    if (const auto now = file_identity(program); now && now != before) return true;
    pause(effects);
  }
  return false;
}
#endif

// Hands `package` to its installer and waits until it has installed it. `start_after` asks the
// installer (Windows) or the watcher (elsewhere) to start the program once it is in place.
bool install_package(const WatchPlan& plan, const std::string& package, const std::string& parameters,
                     const WatchEffects& effects) {
#ifdef _WIN32
  (void)plan, (void)effects;
  auto setup = start_program(package, {parameters}, false);
  if (!setup) {
    log::error(log_area, setup.error());
    return false;
  }
  if (const int code = setup->wait(); code != 0) {
    log::error(log_area, "the setup program " + package + " ended with exit code " + std::to_string(code));
    return false;
  }
  return true;
#else
  (void)parameters;
  const auto before = file_identity(plan.program);
  // What a desktop's package installer is reached through; it may ask the user first.
  auto opener = start_program("xdg-open", {package}, false);
  if (!opener) {
    log::error(log_area, opener.error());
    return false;
  }
  opener->wait();
  if (!replaced(plan.program, before, effects)) {
    log::error(log_area, "the package " + package + " was not installed within " +
                             std::to_string(effects.install_within.count()) + " minutes");
    return false;
  }
  return true;
#endif
}

int revert(const WatchPlan& plan, const WatchEffects& effects) {
  TrialFile trials(plan.data_folder);
  auto trial = trials.load();
  if (!trial || trial->version != plan.to || !revert_due(*trial)) {
    log::info(log_area, "version " + plan.to + " is not due to be taken back");
    return 0;
  }
  // At most one attempt per version, whatever happens next.
  trial->revert_attempted = true;
  if (auto saved = trials.save(*trial); !saved) {
    log::error(log_area, "version " + plan.to + " is not taken back: the attempt cannot be recorded (" + saved.error() + ")");
    return 2;
  }
  const std::string reason = trial->last_failure;
  log::warning(log_area, "version " + plan.to + " failed " + std::to_string(trial->failures) +
                             " trial starts in a row (the last: " + reason + "); installing version " + plan.from + " again");
  const PackageShelf shelf(plan.data_folder);
  const auto previous = shelf.find(plan.from);
  if (!previous) {
    log::error(log_area, "the revert to version " + plan.from + " failed: no package of it is kept; version " + plan.to +
                             " stays installed");
    return 2;
  }
  if (auto verified = verify_shelved(*previous, plan.pubkey, plan.require_signed_version); !verified) {
    log::error(log_area, "the revert to version " + plan.from + " failed: its kept package fails verification (" +
                             verified.error() + "); version " + plan.to + " stays installed");
    return 2;
  }
  std::string broken_digest;
  if (const auto broken = shelf.find(plan.to))
    if (auto digest = sha256_hex_of_file(broken->package)) broken_digest = *digest;
  if (auto recorded = RevertFile(plan.data_folder).add({plan.to, broken_digest}, {plan.to, plan.from, reason, false});
      !recorded) {
    log::warning(log_area, "the revert is not recorded (" + recorded.error() + ")");
  }

  handoff::WindowsInstallSettings quiet{handoff::InstallMode::quiet, {}};
  const auto parameters = handoff::join_arguments(handoff::nsis_arguments(quiet, program_words(plan.arguments)));
  if (!install_package(plan, previous->package.string(), parameters, effects)) {
    log::error(log_area, "the revert to version " + plan.from + " failed; version " + plan.to + " stays installed");
    return 2;
  }
  log::info(log_area, "version " + plan.from + " is installed again in place of version " + plan.to);
#ifndef _WIN32
  // The setup program starts it on Windows; here the watcher does.
  if (auto started = start_program(plan.program, plan.arguments, true); !started) log::error(log_area, started.error());
#endif
  return 0;
}

int run_trials(const WatchPlan& plan, const WatchEffects& effects) {
  TrialFile trials(plan.data_folder);
  for (;;) {
    auto trial = trials.load();
    if (!trial || trial->version != plan.to) {
      log::info(log_area, "no trial of version " + plan.to + " is recorded; nothing to watch");
      return 0;
    }
    if (trial->good) return 0;
    if (trial->start) {
      // A start nobody watched (the watcher was not running) ended without a word.
      note_ended(*trial, trial->start->pid, "the start before ended without a word (killed, crashed or switched off)");
      (void)trials.save(*trial);
    }
    if (revert_due(*trial)) return revert(plan, effects);
    if (trial->revert_attempted) return 0;

    const int failures_before = trial->failures;
    auto child = start_program(plan.program, program_words(plan.arguments), false);
    if (!child) {
      log::error(log_area, "version " + plan.to + " cannot be started for its trial: " + child.error());
      return 1;
    }
    const auto pid = child->pid();
    trials.update([&](Trial& t) { (void)begin_start(t, plan.to, pid); });
    log::info(log_area, "trial start " + std::to_string(failures_before + 1) + " of version " + plan.to + " (process " +
                            std::to_string(pid) + ")");
    const auto started = effects.now();
    const auto limits = trial_limits();
    bool committed = false;
    for (;;) {
      pause(effects);
      if (const auto now = trials.load()) {
        if (now->good) {
          log::info(log_area, "version " + plan.to + " is good: its trial start was healthy");
          return 0;
        }
        if (now->start && now->start->pid == pid && now->start->committed) committed = true;
      }
      if (const auto code = child->poll()) {
        const std::string why = "it ended with exit code " + exit_code_text(*code) +
                                (committed ? " soon after showing its page" : " before showing a page");
        bool counted = false;
        const auto after = trials.update([&](Trial& t) { counted = note_ended(t, pid, why); });
        if (!after || after->good) return 0;
        if (counted) {
          log::warning(log_area, "trial start of version " + plan.to + " failed: " + why);
        } else if (after->failures == failures_before) {
          log::info(log_area, "version " + plan.to + " was quit during its trial; the watcher stops here");
          return 0;
        } else {
          log::warning(log_area, "trial start of version " + plan.to + " failed: " + after->last_failure);
        }
        break;
      }
      if (!committed && effects.now() - started > limits.commit_within + watcher_grace) {
        child->kill();
        child->wait();
        const std::string why = "it showed no page within " + std::to_string(limits.commit_within.count()) + " s";
        trials.update([&](Trial& t) { (void)note_ended(t, pid, why); });
        log::warning(log_area, "trial start of version " + plan.to + " failed: " + why + "; it was ended");
        break;
      }
    }
  }
}

}  // namespace

nlohmann::json to_json(const WatchPlan& plan) {
  const auto folder = plan.data_folder.u8string();
  return {{"data_folder", std::string(folder.begin(), folder.end())},
          {"from", plan.from},
          {"to", plan.to},
          {"installer", plan.installer},
          {"installer_parameters", plan.installer_parameters},
          {"program", plan.program},
          {"arguments", plan.arguments},
          {"pubkey", plan.pubkey},
          {"require_signed_version", plan.require_signed_version}};
}

std::optional<WatchPlan> watch_plan_from_json(const nlohmann::json& value) {
  try {
    WatchPlan plan;
    const auto folder = value.at("data_folder").get<std::string>();
    plan.data_folder = std::filesystem::path(std::u8string(folder.begin(), folder.end()));
    plan.from = value.at("from").get<std::string>();
    plan.to = value.at("to").get<std::string>();
    plan.installer = value.at("installer").get<std::string>();
    plan.installer_parameters = value.at("installer_parameters").get<std::string>();
    plan.program = value.at("program").get<std::string>();
    plan.arguments = value.at("arguments").get<std::vector<std::string>>();
    plan.pubkey = value.at("pubkey").get<std::string>();
    plan.require_signed_version = value.at("require_signed_version").get<bool>();
    if (plan.from.empty() || plan.to.empty() || plan.program.empty()) return std::nullopt;
    return plan;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

int watch_update(const WatchPlan& plan, const WatchEffects& effects) {
  log::info(log_area, "the watcher takes over the update from version " + plan.from + " to " + plan.to);
  if (!install_package(plan, plan.installer, plan.installer_parameters, effects)) {
    log::error(log_area, "version " + plan.to + " was not installed; version " + plan.from + " stays");
    TrialFile(plan.data_folder).remove();
    return 1;
  }
  return run_trials(plan, effects);
}

int revert_now(const WatchPlan& plan, const WatchEffects& effects) { return revert(plan, effects); }

std::expected<void, std::string> start_watcher(const std::filesystem::path& data_folder, std::string_view mode) {
  const auto plan = program_words({watch_plan_path(data_folder).string()});
  auto started = start_program(watcher_copy(data_folder).string(), {std::string(mode), plan.front()}, true);
  if (!started) return std::unexpected(started.error());
  return {};
}

std::filesystem::path watcher_copy(const std::filesystem::path& data_folder) {
  return data_folder / shelf_folder_name / watcher_file_name;
}

std::filesystem::path watch_plan_path(const std::filesystem::path& data_folder) {
  return data_folder / shelf_folder_name / watch_plan_file_name;
}

}  // namespace quorvane::update
