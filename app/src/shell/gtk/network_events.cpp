#include "shell/gtk/network_events.hpp"

#include <gio/gio.h>

namespace quorvane::shell::gtk {

std::unique_ptr<NetworkEvents> NetworkEvents::start(std::function<void(bool available)> changed) {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  if (!monitor) return nullptr;
  std::unique_ptr<NetworkEvents> events(new NetworkEvents(std::move(changed)));
  events->monitor_ = monitor;
  g_signal_connect(monitor, "network-changed", G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer self) {
                     static_cast<NetworkEvents*>(self)->changed_(available != FALSE);
                   }),
                   events.get());
  events->changed_(g_network_monitor_get_network_available(monitor) != FALSE);
  return events;
}

NetworkEvents::~NetworkEvents() {
  if (monitor_) g_signal_handlers_disconnect_by_data(monitor_, this);
}

}  // namespace quorvane::shell::gtk
