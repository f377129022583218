#include "update_service/update_service.hpp"

#include <charconv>
#include <cstdlib>

#include "common/files.hpp"
#include "common/log.hpp"
#include "config/build_settings.hpp"
#include "insight/health/metrics.hpp"
#include "shell/events.hpp"
#include "update/handoff/handoff.hpp"
#include "update/handoff/system_launch.hpp"
#include "update/handoff/package_kind.hpp"
#include "update/handoff/updater_folder.hpp"
#include "common/files.hpp"
#include "common/process.hpp"
#include "update/client/install_id.hpp"
#include "update/waiting/ready_decision.hpp"
#include "update/waiting/schedule.hpp"
#include "update/way_back/own_package.hpp"
#include "update/way_back/reverted.hpp"
#include "update/way_back/shelf.hpp"
#include "update/way_back/trial_record.hpp"
#include "update/way_back/prepare_watch.hpp"
#include "update/way_back/watch.hpp"

namespace quorvane {
namespace {

constexpr std::string_view area = "update";
using update::InstallReason;
using update::UpdateState;

// A page's reason goes to the log on one line.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

std::string_view because(InstallReason reason) {
  switch (reason) {
    case InstallReason::idle: return "the till has been idle and no page holds the update";
    case InstallReason::quit: return "the program quits";
    case InstallReason::start_up: return "the program has just started";
    case InstallReason::deadline: return "its deadline has come";
    case InstallReason::asked: return "it was asked for";
  }
  return "it was asked for";
}

std::optional<std::chrono::seconds> seconds_from(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return std::chrono::seconds(value);
}

update::UpdateOffer offer_of(const update::Client& client, const update::ReadyPackage& kept) {
  update::UpdateOffer offer{kept.version, client.current_version().text(), kept.notes, std::nullopt,
                            kept.url,     kept.signature, client.package_name(), client.settings().windows};
  offer.install_within = kept.install_within;
  return offer;
}

// Whole seconds, as the kept package records the moment.
update::WallTime now_in_seconds() { return std::chrono::floor<std::chrono::seconds>(update::WallClock::now()); }

nlohmann::json ready_payload(const update::ReadyRelease& ready) {
  return {{"version", ready.version},
          {"notes", ready.notes ? nlohmann::json(*ready.notes) : nlohmann::json(nullptr)},
          {"deadline", update::rfc3339(ready.deadline)}};
}

}  // namespace

UpdateTiming update_timing(const update::Settings& settings) {
  UpdateTiming timing;
  timing.check_interval = std::chrono::minutes(settings.check_interval_minutes);
  timing.idle_needed = std::chrono::minutes(settings.install_when_idle_minutes);
  if constexpr (config::build_settings::standin_update_timing) {
    if (const char* value = std::getenv("QUORVANE_STANDIN_UPDATE_TIMING")) {
      const std::string_view text(value);
      const auto colon = text.find(':');
      const auto check = seconds_from(text.substr(0, colon));
      const auto idle = colon == std::string_view::npos ? std::nullopt : seconds_from(text.substr(colon + 1));
      if (check && idle) {
        timing.check_interval = *check;
        timing.idle_needed = *idle;
        timing.tick = std::chrono::milliseconds(500);
      }
    }
  }
  return timing;
}

UpdateService::UpdateService(std::shared_ptr<const update::Updater> updater, std::filesystem::path data_folder,
                             UpdateTiming timing, UpdateMode mode, bool managed)
    : updater_(std::move(updater)),
      data_folder_(data_folder),
      store_(data_folder / "update"),
      timing_(std::move(timing)),
      mode_(mode),
      managed_(managed) {
  if (auto id = update::load_or_create_install_id(data_folder)) {
    install_id_ = *id;
  } else {
    // A till whose id cannot be kept still takes part in rollouts, with an id of this run alone.
    log::warning(area, "no install id can be kept (" + id.error() + "); this run draws its own");
    update::InstallId transient{};
    for (auto& byte : transient) byte = static_cast<std::uint8_t>(update::system_unit_random() * 256);
    install_id_ = transient;
  }
}

void UpdateService::start(const shell::App& app) {
  app.on_document_gone([weak = weak_from_this()](std::string_view window) {
    const auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mutex_);
    if (auto reason = self->ready_.release(window))
      log::info(area, "the hold \"" + one_line(*reason) + "\" ended: its page was unloaded");
  });
  // The first start after a revert tells the pages why, once a page listens.
  app.events().set_producer_switch("update-reverted", [weak = weak_from_this(), app](bool listening) {
    const auto self = weak.lock();
    if (!self || !listening) return;
    const update::RevertFile reverts(self->data_folder_);
    auto record = reverts.load();
    if (!record.last || record.last->announced || record.last->to != self->updater_->current_version().text()) return;
    record.last->announced = true;
    (void)reverts.save(record);
    app.emit("update-reverted", update::to_json(*record.last));
  });
  app.spawn([self = shared_from_this()](shell::App run_app) { self->run(std::move(run_app), RunKind::start_up); });
  schedule_next(app);
}

void UpdateService::schedule_next(const shell::App& app) {
  const auto wait = update::next_check_wait(timing_.check_interval, update::system_unit_random);
  if (!wait) return;
  app.post_after(*wait, [weak = weak_from_this(), weak_app = app.weak()] {
    const auto self = weak.lock();
    const auto app = weak_app.lock();
    if (!self || !app) return;
    app->spawn([self](shell::App run_app) {
      self->run(run_app, RunKind::periodic);
      self->schedule_next(run_app);
    });
  });
}

void UpdateService::run(shell::App app, RunKind kind) {
  if (mode_ == UpdateMode::off) return log::info(area, "updates turned off by policy: nothing requested");
  if (running_.exchange(true)) return log::info(area, "an update run is under way; no second one is started");
  struct Done {
    UpdateService& service;
    ~Done() {
      std::lock_guard lock(service.mutex_);
      if (service.ready_.activity() != UpdateState::installing) service.ready_.set_activity(UpdateState::idle);
      service.running_ = false;
    }
  } done{*this};
  {
    std::lock_guard lock(mutex_);
    ready_.set_activity(UpdateState::checking);
  }

  auto client = updater_->configured_client();
  if (!client) return log::warning(area, "not configured: " + client.error());
  auto offer = client->check();
  auto kept = store_.load();
  if (!offer) {
    log::warning(area, "check failed: " + offer.error());
    // A package made ready before is installed at start-up even when the server cannot be reached
    // now, as long as it is still worth installing.
    if (kind == RunKind::start_up && kept) {
      const auto from_kept = offer_of(*client, *kept);
      if (!still_installable(*client, *kept, from_kept)) return;
      // Outside the install window it stays ready as it is kept: nothing to write again.
      if (!timing_.install_window_open()) return became_ready(app, from_kept, ready_moment(*kept));
      hand_off(app, *client, from_kept, kept->bytes, InstallReason::start_up);
    }
    return;
  }
  if (!*offer) {
    log::info(area, "no update");
    if (kept) drop_ready("no newer version is offered");
    return;
  }
  const auto& found = **offer;
  log::info(area, "offered version " + found.version);
  if (mode_ == UpdateMode::check_only)
    return log::info(area, "managed installation: updates come from the administrator");
  if (!offered(found, kind)) return drop_ready("version " + found.version + " is not offered to this installation");
  if (refused(found)) return drop_ready("version " + found.version + " was taken back on this installation");

  std::vector<std::uint8_t> bytes;
  std::optional<update::WallTime> stored_ready_at;  // set when the bytes are those kept
  if (kept && kept->version == found.version && kept->url == found.url && kept->signature == found.signature) {
    if (kind == RunKind::periodic) {
      std::lock_guard lock(mutex_);
      if (ready_.ready() && ready_.ready()->version == found.version) return;
    }
    if (still_installable(*client, *kept, found)) {
      log::info(area, "version " + found.version + " was downloaded before and verifies again");
      stored_ready_at = ready_moment(*kept);
      bytes = std::move(kept->bytes);
    } else {
      log::info(area, "version " + found.version + " is downloaded again");
    }
  }
  if (bytes.empty()) {
    {
      std::lock_guard lock(mutex_);
      ready_.set_activity(UpdateState::downloading);
    }
    // No progress is shown: both callbacks do nothing.
    auto package = client->download_and_verify(found, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    if (!package) return log::warning(area, "download failed: " + package.error());
    bytes.assign(package->bytes().begin(), package->bytes().end());
  }
  if (update::RevertFile(data_folder_).load().refuses_package(sha256_hex(bytes))) {
    log::warning(area, "the package offered as version " + found.version + " is one taken back before; it is not installed");
    return drop_ready("its package was taken back on this installation");
  }
  keep_own_package(*client, found, bytes);

  // A person asked, or the till was just switched on: nobody is in the middle of a sale. Outside
  // the administrator's install window a start-up only makes the update ready: there, only quitting
  // or the deadline installs.
  if (kind == RunKind::asked) return hand_off(app, *client, found, bytes, InstallReason::asked);
  if (kind == RunKind::start_up && timing_.install_window_open())
    return hand_off(app, *client, found, bytes, InstallReason::start_up);
  // Kept already: its deadline still counts from when it first became ready.
  if (stored_ready_at) return became_ready(app, found, *stored_ready_at);
  const auto now = now_in_seconds();
  if (auto stored = store_.keep({found.version, found.notes, found.url, found.signature, std::move(bytes), now,
                                 found.install_within});
      !stored)
    return log::warning(area, "not kept: " + stored.error());
  became_ready(app, found, now);
}

bool UpdateService::still_installable(const update::Client& client, const update::ReadyPackage& kept,
                                      const update::UpdateOffer& offer) {
  const auto reverts = update::RevertFile(data_folder_).load();
  const auto verified = client.verify_ready(kept.bytes, offer);
  const auto decision =
      update::decide_ready({kept.version, client.current_version(), reverts, sha256_hex(kept.bytes), verified});
  if (decision.verdict == update::ReadyVerdict::install) return true;
  drop_ready(decision.why);
  return false;
}

update::WallTime UpdateService::ready_moment(const update::ReadyPackage& kept) {
  if (kept.ready_at) return *kept.ready_at;
  const auto now = now_in_seconds();
  if (auto noted = store_.note_ready_at(now); !noted)
    log::warning(area, "when the kept package became ready cannot be noted: " + noted.error());
  return now;
}

void UpdateService::keep_own_package(const update::Client& client, const update::UpdateOffer& offer,
                                     std::span<const std::uint8_t> bytes) {
  // A failed fetch does not hold the update back: a server without the old release would otherwise
  // keep the till from every later fix.
  const auto own = update::keep_own_package(client, offer, bytes, data_folder_);
  const auto running = client.current_version().text();
  if (!own) {
    log::warning(area, "the package of the running version " + running + " cannot be fetched for the way back (" +
                           own.error() + "); version " + offer.version + " installs without one");
  } else if (*own == update::OwnPackage::fetched) {
    log::info(area, "the package of the running version " + running + " is fetched, verified and kept for the way back");
  } else if (*own == update::OwnPackage::no_source) {
    log::info(area, "no package of the running version " + running +
                        " is kept and the manifest names no release folder to fetch it from");
  }
}

bool UpdateService::refused(const update::UpdateOffer& offer) {
  if (!update::RevertFile(data_folder_).load().refuses(offer.version)) return false;
  log::info(area, "version " + offer.version + " was taken back on this installation; it is not installed again");
  return true;
}

bool UpdateService::offered(const update::UpdateOffer& offer, RunKind kind) {
  switch (update::decide_offering(offer.rollout, *install_id_, offer.version, kind == RunKind::asked)) {
    case update::Offering::offered:
      return true;
    case update::Offering::halted:
      log::info(area, "version " + offer.version + " is halted: it is offered to nobody");
      return false;
    case update::Offering::not_in_rollout:
      log::info(area, "version " + offer.version + " is rolled out to " + std::to_string((*offer.rollout)->percent) +
                          "% of installations; this one is not among them yet");
      return false;
    case update::Offering::bad_rollout: {
      std::lock_guard lock(mutex_);
      // Every periodic check would read the same fault: it is logged once.
      if (last_rollout_fault_ != offer.version + offer.rollout.error()) {
        last_rollout_fault_ = offer.version + offer.rollout.error();
        log::warning(area, "version " + offer.version + " is not offered: the manifest's " + offer.rollout.error());
      }
      return false;
    }
  }
  return false;
}

void UpdateService::drop_ready(std::string_view why) {
  {
    std::lock_guard lock(mutex_);
    ready_.drop_ready();
  }
  if (store_.load()) log::info(area, "the ready package is deleted: " + std::string(why));
  store_.discard();
}

void UpdateService::became_ready(const shell::App& app, const update::UpdateOffer& offer, update::WallTime ready_at) {
  nlohmann::json payload;
  {
    std::lock_guard lock(mutex_);
    const auto& ready = ready_.make_ready(offer.version, offer.notes, offer.install_within, ready_at);
    payload = ready_payload(ready);
  }
  const auto deadline = payload["deadline"].get<std::string>();
  if (timing_.install_window_open()) {
    log::info(area, "version " + offer.version + " is ready; it installs when the till is idle, when the program "
                    "quits, at the next start-up, or at the latest at " + deadline);
  } else {
    log::info(area, "version " + offer.version + " is ready; outside the install window it installs only when the "
                    "program quits or at its deadline " + deadline + ", within it also when the till is idle or at a "
                    "start-up");
  }
  app.post([self = shared_from_this(), app, payload] {
    app.emit("update-ready", payload);
    bool start_ticking = false;
    {
      std::lock_guard lock(self->mutex_);
      start_ticking = !std::exchange(self->ticking_, true);
    }
    if (start_ticking) self->tick(app);
  });
}

void UpdateService::tick(const shell::App& app) {
  const auto now = update::WallClock::now();
  std::optional<InstallReason> due;
  std::optional<nlohmann::json> warning;
  bool keep_ticking = true;
  {
    std::lock_guard lock(mutex_);
    for (const auto& reason : ready_.expire(now)) log::info(area, "the hold \"" + one_line(reason) + "\" expired");
    if (ready_.take_deadline_warning(now)) {
      warning = nlohmann::json{{"version", ready_.ready()->version}, {"deadline", update::rfc3339(ready_.ready()->deadline)}};
    }
    const auto idle = app.input_idle_time().value_or(std::chrono::milliseconds::zero());
    due = ready_.install_due(now, idle, timing_.idle_needed, timing_.install_window_open());
    if (due) {
      ready_.set_activity(UpdateState::installing);
    } else if (const auto holding = ready_.holding_reason(now); holding && idle >= timing_.idle_needed) {
      if (last_held_reason_ != *holding) {
        last_held_reason_ = *holding;
        log::info(area, "version " + ready_.ready()->version + " waits: held by \"" + one_line(*holding) + "\"");
      }
    }
    if (due || !ready_.ready()) keep_ticking = ticking_ = false;
  }
  if (warning) {
    log::info(area, "version " + (*warning)["version"].get<std::string>() + " installs at its deadline " +
                        (*warning)["deadline"].get<std::string>() + " in ten minutes; the pages are told");
    app.emit("update-deadline", *warning);
  }
  if (due) {
    app.spawn([self = shared_from_this(), reason = *due](shell::App run_app) { self->install_ready(run_app, reason); });
    return;
  }
  if (keep_ticking) {
    app.post_after(timing_.tick, [weak = weak_from_this(), weak_app = app.weak()] {
      const auto self = weak.lock();
      const auto app = weak_app.lock();
      if (self && app) self->tick(*app);
    });
  }
}

void UpdateService::install_ready(const shell::App& app, InstallReason reason) {
  auto kept = store_.load();
  auto client = updater_->configured_client();
  if (!kept || !client) {
    drop_ready(!kept ? "it can no longer be read" : "the updater is not configured: " + client.error());
    std::lock_guard lock(mutex_);
    ready_.set_activity(UpdateState::idle);
    return;
  }
  const auto offer = offer_of(*client, *kept);
  if (still_installable(*client, *kept, offer)) hand_off(app, *client, offer, kept->bytes, reason);
  std::lock_guard lock(mutex_);
  ready_.set_activity(UpdateState::idle);
}

void UpdateService::hand_off(const shell::App& app, const update::Client& client, const update::UpdateOffer& offer,
                             std::span<const std::uint8_t> bytes, InstallReason reason) {
  (void)client;
  if (before_hand_off_) before_hand_off_();
  {
    std::lock_guard lock(mutex_);
    ready_.set_activity(UpdateState::installing);
  }
  log::info(area, "installing version " + offer.version + " because " + std::string(because(reason)));
  health::note({.event = "quorvane.update.hand_off",
                .body = "installing version " + offer.version,
                .attributes = {{"update.to", offer.version}, {"update.reason", std::string(update::reason_text(reason))}}});
  std::vector<std::string> arguments;
  if (!app.args().empty()) arguments.assign(app.args().begin() + 1, app.args().end());
  auto watch = update::prepare_watch(client, offer, bytes, data_folder_, std::move(arguments));
  update::handoff::InstallRequest request{
      .package = bytes,
      .version = offer.version,
      .package_name = offer.package_name,
      .windows = offer.windows,
      .process_arguments = app.args(),
      // What is handed off is not handed off again: should its installer fail or its version be
      // taken back, the next check decides afresh.
      .before_exit = [app, store = store_] {
        store.discard();
        app.cleanup_before_exit();
      },
  };
  auto effects = update::handoff::system_effects();
  if (watch) {
    // The watcher runs the installer and starts the new version itself, to watch its first starts.
    request.windows.start_program = false;
    effects.open_with_shell = [plan = std::move(*watch)](const std::string& program,
                                                         const std::string& parameters) mutable {
      plan.installer = program;
      plan.installer_parameters = parameters;
      auto started = quorvane::write_file_atomically(update::watch_plan_path(plan.data_folder), update::to_json(plan).dump());
      if (started) started = update::start_watcher(plan.data_folder, "--after-update");
      if (started) return;
      log::error(area, "the watcher cannot be started (" + started.error() + "); the installer runs unwatched");
      update::handoff::open_with_shell(program, parameters);
    };
  }
  if (auto installed = update::handoff::install(request, effects); !installed) {
    log::warning(area, "hand-off failed: " + installed.error());
    // A package that cannot be handed off would be tried again at every tick: it is dropped, and
    // the next check downloads it afresh.
    drop_ready("it could not be handed off");
    std::lock_guard lock(mutex_);
    ready_.set_activity(UpdateState::idle);
    return;
  }
  // The hand-off ends the process; should it ever come back, start afresh on the new version.
  app.restart();
}


void UpdateService::hand_off_at_quit(const shell::App& app) {
  {
    std::lock_guard lock(mutex_);
    if (!ready_.ready() || ready_.activity() == UpdateState::installing) return;
  }
  install_ready(app, InstallReason::quit);
}

shell::Answer UpdateService::hold(std::string_view window, const nlohmann::json& args) {
  if (!args.is_object()) return std::unexpected("The hold needs an object with \"reason\" and \"seconds\".");
  const auto reason = args.find("reason");
  const auto seconds = args.find("seconds");
  if (reason == args.end() || !reason->is_string())
    return std::unexpected("The hold needs \"reason\", a text of at most 200 characters.");
  if (seconds == args.end() || !seconds->is_number_integer())
    return std::unexpected("The hold must last from 1 to 600 seconds.");
  std::lock_guard lock(mutex_);
  const bool renewal = ready_.has_lease(window);
  const auto now = update::WallClock::now();
  auto until = ready_.hold(std::string(window), reason->get<std::string>(), seconds->get<std::int64_t>(), now);
  if (!until) return std::unexpected(until.error());
  if (!renewal)
    log::info(area, "held by \"" + one_line(reason->get<std::string>()) + "\" for " +
                        std::to_string(seconds->get<std::int64_t>()) + " s");
  return nlohmann::json{{"until", update::rfc3339(*until)}};
}

shell::Answer UpdateService::release(std::string_view window) {
  std::lock_guard lock(mutex_);
  if (auto reason = ready_.release(window)) log::info(area, "the hold \"" + one_line(*reason) + "\" was released");
  return nullptr;
}

shell::Answer UpdateService::status() const {
  std::lock_guard lock(mutex_);
  auto answer = update::to_json(ready_.status(update::WallClock::now()));
  answer["managed"] = managed_;
  // Until the next update is marked good.
  if (const auto record = update::RevertFile(data_folder_).load(); record.last)
    answer["reverted"] = update::to_json(*record.last);
  return answer;
}

shell::Answer UpdateService::install_now(const shell::App& app) {
  {
    std::lock_guard lock(mutex_);
    if (!ready_.ready()) return std::unexpected("No update is ready to install.");
    if (ready_.activity() == UpdateState::installing) return nullptr;
    ready_.set_activity(UpdateState::installing);
  }
  app.spawn([self = shared_from_this()](shell::App run_app) { self->install_ready(run_app, InstallReason::asked); });
  return nullptr;
}

}  // namespace quorvane
