#include "update/way_back/prepare_watch.hpp"

#include <system_error>

#include "common/files.hpp"
#include "common/log.hpp"
#include "config/build_settings.hpp"
#include "update/handoff/updater_folder.hpp"
#include "update/handoff/package_kind.hpp"
#include "update/way_back/log_area.hpp"
#include "update/way_back/shelf.hpp"
#include "update/way_back/trial_record.hpp"

namespace quorvane::update {

std::optional<WatchPlan> prepare_watch(const Client& client, const UpdateOffer& offer, std::span<const std::uint8_t> bytes,
                                       const std::filesystem::path& data_folder, std::vector<std::string> arguments) {
  const auto kind = handoff::detect_package_kind(bytes);
  if (!kind || (*kind != handoff::PackageKind::nsis_setup && *kind != handoff::PackageKind::debian)) return std::nullopt;
  // The way back to this version must exist before anything else is done.
  const PackageShelf shelf(data_folder);
  const auto current = client.current_version().text();
  if (!shelf.find(current))
    log::info(log_area, "no package of the running version " + current + " is kept: a failed update cannot be taken back");
  if (auto kept = shelf.keep_signed(offer.version, handoff::installer_file_name(offer.package_name, offer.version, *kind),
                                    bytes, offer.signature, current);
      !kept) {
    log::warning(log_area, "version " + offer.version + " is not kept for later: " + kept.error());
  }
  // The watcher of this version, copied where the installer cannot replace it.
  const std::filesystem::path executable(client.executable_path());
#ifdef _WIN32
  const auto watcher = executable.parent_path() / watcher_file_name;
#else
  const auto watcher = executable.parent_path().parent_path() / "libexec" / offer.package_name / watcher_file_name;
#endif
  std::error_code error;
  const auto copy = watcher_copy(data_folder);
  std::filesystem::create_directories(copy.parent_path(), error);
  if (!std::filesystem::is_regular_file(watcher, error)) {
    log::info(log_area, "no watcher is at hand (" + watcher.string() + "); the update runs unwatched");
    return std::nullopt;
  }
  if (auto copied = copy_file_over(watcher, copy); !copied) {
    log::warning(log_area, "the watcher cannot be copied (" + copied.error() + "); the update runs unwatched");
    return std::nullopt;
  }
  (void)restrict_to_owner(copy);
#ifdef _WIN32
  // The libraries it loads go with it.
  for (const char* library : {"libsodium.dll"}) {
    const auto from = executable.parent_path() / library;
    if (!std::filesystem::is_regular_file(from, error)) continue;
    if (auto copied = copy_file_over(from, copy.parent_path() / library); !copied) {
      log::warning(log_area, std::string("the watcher's ") + library + " cannot be copied (" + copied.error() +
                           "); the update runs unwatched");
      return std::nullopt;
    }
  }
#else
  std::filesystem::permissions(copy, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add, error);
#endif
  WatchPlan plan;
  plan.data_folder = data_folder;
  plan.from = current;
  plan.to = offer.version;
  plan.program = client.executable_path();
  plan.arguments = std::move(arguments);
  plan.pubkey = client.settings().pubkey;
  plan.require_signed_version = config::build_settings::require_signed_version;
  Trial trial;
  trial.version = offer.version;
  trial.previous = current;
  if (auto saved = TrialFile(data_folder).save(trial); !saved) {
    log::warning(log_area, "the trial cannot be noted (" + saved.error() + "); the update runs unwatched");
    return std::nullopt;
  }
  return plan;
}

}  // namespace quorvane::update
