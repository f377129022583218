#include "update_flow.hpp"

#include "common/log.hpp"
#include "update/handoff/handoff.hpp"

namespace quorvane {

void check_and_install_update(shell::App app, const update::Updater& updater) {
  constexpr std::string_view area = "update";
  auto client = updater.configured_client();
  if (!client) return log::warning(area, "not configured: " + client.error());
  auto offer = client->check();
  if (!offer) return log::warning(area, "check failed: " + offer.error());
  if (!*offer) return log::info(area, "no update");
  log::info(area, "offered version " + (*offer)->version);
  // No progress is shown: both callbacks do nothing.
  auto package = client->download_and_verify(**offer, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  if (!package) return log::warning(area, "download failed: " + package.error());

  log::info(area, "handing over to the installer of version " + (*offer)->version);
  const update::handoff::InstallRequest request{
      .package = package->bytes(),
      .version = (*offer)->version,
      .package_name = (*offer)->package_name,
      .windows = (*offer)->windows,
      .process_arguments = app.args(),
      .before_exit = [app] { app.cleanup_before_exit(); },
  };
  if (auto installed = update::handoff::install(request); !installed) {
    return log::warning(area, "hand-off failed: " + installed.error());
  }
  // The hand-off ends the process; should it ever come back, start afresh on the new version.
  app.restart();
}

}  // namespace quorvane
