#pragma once
// Before a hand-off: the package goes on the shelf for the way back, the trial of its version is
// noted and the watcher is copied where the installer cannot replace it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "update/client/updater.hpp"
#include "update/way_back/watch.hpp"

namespace quorvane::update {

// The watcher's plan, or nothing when the watcher cannot take this hand-off (a package kind it does
// not watch, no watcher at hand, a trial that cannot be noted): the installer then starts the
// program itself. `arguments` are the program's own, given again to the version it starts.
std::optional<WatchPlan> prepare_watch(const Client& client, const UpdateOffer& offer, std::span<const std::uint8_t> bytes,
                                       const std::filesystem::path& data_folder, std::vector<std::string> arguments);

}  // namespace quorvane::update
