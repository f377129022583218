#pragma once
// Tells when Windows reports the network available or gone (the Network List Manager's
// connectivity events), on the thread that created it, which must run a message loop.
#include <functional>
#include <memory>

namespace quorvane::shell::win32 {

class NetworkWatch {
 public:
  // Reports the current state at once, then every change. Without the Network List Manager (it
  // is missing or refuses), it reports nothing.
  static std::unique_ptr<NetworkWatch> start(std::function<void(bool available)> changed);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  struct State;

 private:
  explicit NetworkWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorvane::shell::win32
