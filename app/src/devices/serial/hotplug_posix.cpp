#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/handle.hpp"
#include "devices/serial/hotplug.hpp"

namespace quorvane::devices::serial {
namespace {

using UdevContext = Unique<udev*, udev_unref>;
using UdevMonitor = Unique<udev_monitor*, udev_monitor_unref>;
using UdevEvent = Unique<udev_device*, udev_device_unref>;

class UdevWatch final : public HotplugWatch {
 public:
  UdevWatch(UdevContext context, UdevMonitor monitor, std::function<void()> changed)
      : context_(std::move(context)), monitor_(std::move(monitor)) {
    thread_ = std::thread([this, changed = std::move(changed)] {
      pollfd wait{udev_monitor_get_fd(monitor_.get()), POLLIN, 0};
      while (!stopping_) {
        if (::poll(&wait, 1, 250) <= 0) continue;
        UdevEvent event(udev_monitor_receive_device(monitor_.get()));
        if (event.get()) changed();
      }
    });
  }
  ~UdevWatch() override {
    stopping_ = true;
    thread_.join();
  }

 private:
  UdevContext context_;
  UdevMonitor monitor_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<HotplugWatch> watch_hotplug(std::function<void()> changed) {
  UdevContext context(udev_new());
  if (!context.get()) return nullptr;
  UdevMonitor monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
  if (!monitor.get() || udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor.get()) < 0)
    return nullptr;
  return std::make_unique<UdevWatch>(std::move(context), std::move(monitor), std::move(changed));
}

}  // namespace quorvane::devices::serial
