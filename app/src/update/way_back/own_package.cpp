#include "update/way_back/own_package.hpp"

#include "update/handoff/package_kind.hpp"
#include "update/handoff/updater_folder.hpp"
#include "update/way_back/shelf.hpp"

namespace quorvane::update {

std::expected<OwnPackage, std::string> keep_own_package(const Client& client, const UpdateOffer& update,
                                                        std::span<const std::uint8_t> update_package,
                                                        const std::filesystem::path& data_folder) {
  namespace handoff = update::handoff;
  const auto kind = handoff::detect_package_kind(update_package);
  if (!kind || (*kind != handoff::PackageKind::nsis_setup && *kind != handoff::PackageKind::debian))
    return OwnPackage::not_needed;
  const PackageShelf shelf(data_folder);
  const auto running = client.current_version().text();
  if (shelf.find(running)) return OwnPackage::kept_before;

  if (!update.releases) return std::unexpected("the manifest's " + update.releases.error());
  if (!*update.releases) return OwnPackage::no_source;
  auto own = client.own_release(**update.releases);
  if (!own) return std::unexpected(own.error());
  auto package = client.download_and_verify(*own, {}, {});
  if (!package) return std::unexpected(package.error());
  // The watcher installs the way back as it installs the update: it must be of the same kind.
  if (const auto own_kind = handoff::detect_package_kind(package->bytes()); !own_kind || *own_kind != *kind)
    return std::unexpected("the package at " + own->url + " is not of the kind of the update");
  auto kept = shelf.keep_signed(running, handoff::installer_file_name(client.package_name(), running, *kind),
                                package->bytes(), own->signature, running);
  if (!kept) return std::unexpected(kept.error());
  return OwnPackage::fetched;
}

}  // namespace quorvane::update
