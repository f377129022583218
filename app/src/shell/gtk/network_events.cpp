#include "shell/network_events.hpp"

#include <gio/gio.h>

namespace quorvane::shell {

struct NetworkEvents::State {
  GNetworkMonitor* monitor = nullptr;  // GLib's own, for the whole process
  std::function<void(bool available)> changed;
};

std::unique_ptr<NetworkEvents> NetworkEvents::start(std::function<void(bool available)> changed) {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  if (!monitor) return nullptr;
  auto state = std::make_unique<State>(State{monitor, std::move(changed)});
  g_signal_connect(monitor, "network-changed", G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer state) {
                     static_cast<State*>(state)->changed(available != FALSE);
                   }),
                   state.get());
  state->changed(g_network_monitor_get_network_available(monitor) != FALSE);
  return std::unique_ptr<NetworkEvents>(new NetworkEvents(std::move(state)));
}

NetworkEvents::NetworkEvents(std::unique_ptr<State> state) : state_(std::move(state)) {}

NetworkEvents::~NetworkEvents() { g_signal_handlers_disconnect_by_data(state_->monitor, state_.get()); }

}  // namespace quorvane::shell
