#pragma once
// The update flow through a working day: the start-up run, the tray's run and periodic runs; a
// release found by a periodic run is downloaded at once and kept ready until a good moment (input
// idle and no page holding it, quitting, the next start-up, its deadline, or a page's request).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/shell.hpp"
#include "update/waiting/ready_package.hpp"
#include "update/waiting/ready_update.hpp"
#include "update/client/rollout.hpp"
#include "update/client/updater.hpp"
#include "update/way_back/watch.hpp"

namespace quorvane {

enum class RunKind { start_up, asked, periodic };

// What the administrator's policies and the kind of installation leave update runs to do.
enum class UpdateMode {
  full,        // check, download, verify and hand over
  check_only,  // a managed installation: check and log, download nothing
  off,         // no request at all
};

// When runs and installs happen. An administrator's policies may set the interval and the install
// window (see update_policies.hpp); the service reads them here alone.
struct UpdateTiming {
  std::chrono::milliseconds check_interval{std::chrono::minutes(360)};  // 0: no periodic runs
  std::chrono::milliseconds idle_needed{std::chrono::minutes(10)};
  std::function<bool()> install_window_open = [] { return true; };
  std::chrono::milliseconds tick{std::chrono::seconds(2)};  // how often a ready update looks for its moment
};

// The timing from the updater settings; stand-in builds let QUORVANE_STANDIN_UPDATE_TIMING
// ("check seconds:idle seconds") shorten both for end-to-end tests.
UpdateTiming update_timing(const update::Settings& settings);

class UpdateService : public std::enable_shared_from_this<UpdateService> {
 public:
  UpdateService(std::shared_ptr<const update::Updater> updater, std::filesystem::path data_folder, UpdateTiming timing,
                UpdateMode mode = UpdateMode::full, bool managed = false);

  // Setup step: ends a page's lease with its document, starts the start-up run, schedules the periodic ones.
  void start(const shell::App& app);
  // One run, on a worker thread. A run started while another is under way is skipped.
  void run(shell::App app, RunKind kind);

  // The pages' commands, on the event-loop thread; `window` names the calling document's window.
  shell::Answer hold(std::string_view window, const nlohmann::json& args);
  shell::Answer release(std::string_view window);
  shell::Answer status() const;
  shell::Answer install_now(const shell::App& app);

  // Once the event loop has ended: a ready update is handed off instead of a plain exit. Returns
  // when none is ready or the hand-off failed.
  void hand_off_at_quit(const shell::App& app);

  // Runs before every hand-off, on the hand-off's thread: what must settle before the process
  // ends (the journal's appends in flight).
  void set_before_hand_off(std::function<void()> settle) { before_hand_off_ = std::move(settle); }

 private:
  void schedule_next(const shell::App& app);
  void tick(const shell::App& app);
  // The kept package of `offer`, ready since `ready_at`, is the ready update: the pages hear of it,
  // and the ticks start.
  void became_ready(const shell::App& app, const update::UpdateOffer& offer, update::WallTime ready_at);
  // Hands the kept package off if it is still worth installing; returns only when it was not.
  void install_ready(const shell::App& app, update::InstallReason reason);
  // Whether the kept package, offered as `offer`, may still be installed; one that may not is deleted.
  bool still_installable(const update::Client& client, const update::ReadyPackage& kept,
                         const update::UpdateOffer& offer);
  // When the kept package became ready; one kept without that moment takes this one, once.
  update::WallTime ready_moment(const update::ReadyPackage& kept);
  void hand_off(const shell::App& app, const update::Client& client, const update::UpdateOffer& offer,
                std::span<const std::uint8_t> bytes, update::InstallReason reason);
  bool offered(const update::UpdateOffer& offer, RunKind kind);
  void drop_ready(std::string_view why);
  bool refused(const update::UpdateOffer& offer);
  // Before the first hand-off of an installation that kept no package of its own version.
  void keep_own_package(const update::Client& client, const update::UpdateOffer& offer,
                        std::span<const std::uint8_t> bytes);

  std::shared_ptr<const update::Updater> updater_;
  std::filesystem::path data_folder_;
  update::ReadyPackageStore store_;
  std::optional<update::InstallId> install_id_;
  UpdateTiming timing_;
  UpdateMode mode_;
  bool managed_;  // a policy decides updates
  std::atomic<bool> running_ = false;
  mutable std::mutex mutex_;  // guards what follows
  update::ReadyUpdate ready_;
  bool ticking_ = false;
  std::string last_rollout_fault_;
  std::string last_held_reason_;
  std::function<void()> before_hand_off_;
};

}  // namespace quorvane
