#include <windows.h>
// The configuration manager after windows.h.
#include <cfgmgr32.h>

#include "common/win32/handles.hpp"
#include "devices/serial/hotplug.hpp"

namespace quorvane::devices::serial {
namespace {

// Taken at run time: MinGW declares them only for newer targets, and an older system lacks them.
using RegisterFn = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK, PHCMNOTIFICATION);
using UnregisterFn = CONFIGRET(WINAPI*)(HCMNOTIFICATION);

// GUID_DEVINTERFACE_COMPORT, as in ports_win32.cpp.
constexpr GUID com_ports{0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

class NotificationWatch final : public HotplugWatch {
 public:
  explicit NotificationWatch(std::function<void()> changed)
      : changed_(std::move(changed)), module_(LoadLibraryW(L"cfgmgr32.dll")) {}
  ~NotificationWatch() override {
    // Waits for a callback that is running to return.
    if (const auto unregister = quorvane::win32::procedure<UnregisterFn>(module_.get(), "CM_Unregister_Notification");
        registration_ && unregister)
      unregister(registration_);
  }
  bool start() {
    const auto register_for = quorvane::win32::procedure<RegisterFn>(module_.get(), "CM_Register_Notification");
    if (!register_for) return false;
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    filter.u.DeviceInterface.ClassGuid = com_ports;
    return register_for(&filter, this, &NotificationWatch::notified, &registration_) == CR_SUCCESS;
  }

 private:
  static DWORD CALLBACK notified(HCMNOTIFICATION, PVOID self, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA, DWORD) {
    if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL || action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL)
      static_cast<NotificationWatch*>(self)->changed_();
    return ERROR_SUCCESS;
  }
  std::function<void()> changed_;
  quorvane::win32::UniqueLibrary module_;
  HCMNOTIFICATION registration_ = nullptr;
};

}  // namespace

std::unique_ptr<HotplugWatch> watch_hotplug(std::function<void()> changed) {
  auto watch = std::make_unique<NotificationWatch>(std::move(changed));
  if (!watch->start()) return nullptr;
  return watch;
}

}  // namespace quorvane::devices::serial
