#pragma once
// Tells when the system reports the network available or gone, on the thread that started it,
// which must run the event loop. One definition per target: Windows asks the Network List
// Manager (win32/), GTK GLib's network monitor (gtk/).
#include <functional>
#include <memory>

namespace quorvane::shell {

class NetworkEvents {
 public:
  // Reports the current state at once, then every change. Where the system cannot tell (its
  // service is missing or refuses), it reports nothing.
  static std::unique_ptr<NetworkEvents> start(std::function<void(bool available)> changed);
  ~NetworkEvents();
  NetworkEvents(const NetworkEvents&) = delete;
  NetworkEvents& operator=(const NetworkEvents&) = delete;

  struct State;

 private:
  explicit NetworkEvents(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorvane::shell
