#pragma once
// The tray icons a backend has made, found by their id. Both backends keep their icons here, so an
// id that names no icon fails alike on every target.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/backend.hpp"

namespace quorvane::shell {

// `Tray` is a backend's own tray icon: Tray::create(App, TrayIcon), id() and set_tooltip(std::string).
template <class Tray>
class TrayTable {
 public:
  // The icon made stays in the table; it is handed back for what a backend records beside it.
  std::expected<Tray*, std::string> create(App app, TrayIcon icon) {
    auto tray = Tray::create(std::move(app), std::move(icon));
    if (!tray) return std::unexpected(tray.error());
    trays_.push_back(std::move(*tray));
    return trays_.back().get();
  }

  std::expected<void, std::string> set_tooltip(std::string_view id, std::string tooltip) {
    for (auto& tray : trays_)
      if (tray->id() == id) {
        if (!tray->set_tooltip(std::move(tooltip))) return std::unexpected("the tray tooltip cannot be changed");
        return {};
      }
    return std::unexpected("no tray icon " + std::string(id));
  }

  auto begin() { return trays_.begin(); }
  auto end() { return trays_.end(); }
  void clear() { trays_.clear(); }

 private:
  std::vector<std::unique_ptr<Tray>> trays_;
};

}  // namespace quorvane::shell
