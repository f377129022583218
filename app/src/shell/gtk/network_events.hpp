#pragma once
// Tells when GLib's network monitor reports the network available or gone, on the loop thread.
#include <gio/gio.h>

#include <functional>
#include <memory>

namespace quorvane::shell::gtk {

class NetworkEvents {
 public:
  // Reports the current state at once, then every change. Without a network monitor it reports
  // nothing.
  static std::unique_ptr<NetworkEvents> start(std::function<void(bool available)> changed);
  ~NetworkEvents();
  NetworkEvents(const NetworkEvents&) = delete;
  NetworkEvents& operator=(const NetworkEvents&) = delete;

 private:
  explicit NetworkEvents(std::function<void(bool available)> changed) : changed_(std::move(changed)) {}
  std::function<void(bool available)> changed_;
  GNetworkMonitor* monitor_ = nullptr;  // GLib's own, for the whole process
};

}  // namespace quorvane::shell::gtk
