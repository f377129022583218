#pragma once
// The silent update flow: one pass of check, download, verification and installer hand-off.
#include <expected>
#include <memory>
#include <string>

#include "shell/shell.hpp"
#include "update/updater.hpp"

namespace quorvane {

// The update client plug-in: reads and checks the "updater" settings while the application builds
// (a failure fails the start-up) and keeps them for every later run.
// The checked settings land in `slot`, which the setup step shares; it is written once, before
// the event loop starts, and only read afterwards.
class UpdaterPlugin final : public shell::Plugin {
 public:
  using Slot = std::shared_ptr<std::shared_ptr<const update::Updater>>;
  explicit UpdaterPlugin(Slot slot) : slot_(std::move(slot)) {}
  std::string_view name() const override { return "updater"; }
  std::expected<void, std::string> initialize(shell::App& app) override;

 private:
  Slot slot_;
};

// One pass: a configured client, the check, and on an offer the download, the signature check and
// the hand-off, which ends the process. Every failure ends the pass silently; nothing is kept.
void check_and_install_update(shell::App app, std::shared_ptr<const update::Updater> updater);

}  // namespace quorvane
