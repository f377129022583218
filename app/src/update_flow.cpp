#include "update_flow.hpp"

#include "update/handoff/handoff.hpp"

namespace quorvane {
namespace {

update::handoff::InstallMode to_handoff(update::InstallMode mode) {
  switch (mode) {
    case update::InstallMode::basic_ui:
      return update::handoff::InstallMode::basic_ui;
    case update::InstallMode::quiet:
      return update::handoff::InstallMode::quiet;
    case update::InstallMode::passive:
      break;
  }
  return update::handoff::InstallMode::passive;
}

}  // namespace

std::expected<void, std::string> UpdaterPlugin::initialize(shell::App& app) {
  const auto& plugins = app.context().config.plugins;
  const auto settings = plugins.find("updater");
  if (settings == plugins.end()) return std::unexpected("the updater has no settings");
  auto updater = update::set_up(settings->second, app.context().config.version, app.context().config.product_name);
  if (!updater) return std::unexpected("updater: " + updater.error());
  *slot_ = std::make_shared<const update::Updater>(std::move(*updater));
  return {};
}

void check_and_install_update(shell::App app, std::shared_ptr<const update::Updater> updater) {
  if (!updater) return;
  auto client = updater->configured_client(app.args(), [app] { app.cleanup_before_exit(); });
  if (!client) return;
  auto offer = client->check();
  if (!offer || !*offer) return;
  // No progress is shown: both callbacks do nothing.
  auto package = client->download_and_verify(**offer, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  if (!package) return;

  update::handoff::InstallRequest request{
      .package = package->bytes(),
      .version = (*offer)->version,
      .package_name = (*offer)->package_name,
      .windows = {to_handoff((*offer)->windows.install_mode), (*offer)->windows.installer_args},
      .process_arguments = client->program_arguments(),
      .before_exit = client->pre_exit_hook(),
  };
  if (!update::handoff::install(request)) return;
  // The hand-off ends the process; should it ever come back, start afresh on the new version.
  app.restart();
}

}  // namespace quorvane
