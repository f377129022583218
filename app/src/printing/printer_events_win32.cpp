// The Windows side of the printer events: the local print server's change notification, or the
// 2 s poll where the spooler offers none.
#include <windows.h>
#include <winspool.h>

#include <thread>

#include "printing/printer_events.hpp"

namespace quorvane::printing {

namespace {

class SystemSpoolerChanges final : public SpoolerChanges {
 public:
  ~SystemSpoolerChanges() { close(); }
  bool open() override {
    if (!OpenPrinterW(nullptr, &server_, nullptr)) {
      server_ = nullptr;
      return false;
    }
    notification_ = FindFirstPrinterChangeNotification(server_, PRINTER_CHANGE_PRINTER, 0, nullptr);
    if (notification_ == INVALID_HANDLE_VALUE) {
      notification_ = nullptr;
      close();
      return false;
    }
    return true;
  }
  Wait wait(std::chrono::milliseconds limit) override {
    switch (WaitForSingleObject(notification_, static_cast<DWORD>(limit.count()))) {
      case WAIT_TIMEOUT: return Wait::timed_out;
      case WAIT_OBJECT_0: {
        DWORD change = 0;
        return FindNextPrinterChangeNotification(notification_, &change, nullptr, nullptr) ? Wait::changed : Wait::failed;
      }
      default: return Wait::failed;
    }
  }
  void close() override {
    if (notification_ != nullptr) FindClosePrinterChangeNotification(notification_);
    notification_ = nullptr;
    if (server_ != nullptr) ClosePrinter(server_);
    server_ = nullptr;
  }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  HANDLE server_ = nullptr;
  HANDLE notification_ = nullptr;
};

class SystemChangeSource final : public ChangeSource {
 public:
  bool wait(std::chrono::milliseconds limit) override { return source_.wait(limit); }

 private:
  SystemSpoolerChanges changes_;
  WindowsChangeSource source_{changes_};
};

}  // namespace

std::unique_ptr<ChangeSource> system_change_source() { return std::make_unique<SystemChangeSource>(); }

}  // namespace quorvane::printing
