#pragma once
// Word from the system that a serial port came or went (a udev monitor on Linux, device interface
// notifications on Windows), so the listing is looked at at once rather than at the next 2 s look.
// Where the system gives no such word, nothing comes and the look every 2 s remains.
#include <functional>
#include <memory>

namespace quorvane::devices::serial {

class HotplugWatch {
 public:
  virtual ~HotplugWatch() = default;
};

// `changed` is called from a thread of the watch's own; nothing when the system cannot tell.
std::unique_ptr<HotplugWatch> watch_hotplug(std::function<void()> changed);

}  // namespace quorvane::devices::serial
