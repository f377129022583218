#pragma once
// Tells when Windows reports the network available or gone (the Network List Manager's
// connectivity events), on the thread that created it, which must run a message loop.
#include <functional>
#include <memory>

namespace quorvane::shell::win32 {

class NetworkEvents {
 public:
  // Reports the current state at once, then every change. Without the Network List Manager (it
  // is missing or refuses), it reports nothing.
  static std::unique_ptr<NetworkEvents> start(std::function<void(bool available)> changed);
  ~NetworkEvents();
  NetworkEvents(const NetworkEvents&) = delete;
  NetworkEvents& operator=(const NetworkEvents&) = delete;

  struct State;

 private:
  explicit NetworkEvents(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorvane::shell::win32
