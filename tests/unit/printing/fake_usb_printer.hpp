#pragma once
// A machine's USB printers as a test makes them: the sysfs folder and the node folder as a tree of
// its own, each node's 1284 id in a file as the printer class driver gives it, and each node a
// pseudo-terminal (raw mode) with a small responder on its other side answering DLE EOT like the
// device. No USB printer can be plugged in where the tests run.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "printing/escpos.hpp"

namespace quorvane::printing::escpos::test_support {

namespace fs = std::filesystem;

// One side of a pseudo-terminal for the device, the other's path as its node.
class FakeDevice {
 public:
  // `answers` to DLE EOT 1..4; nullopt: the device takes the requests and never answers.
  explicit FakeDevice(std::optional<std::array<std::uint8_t, 4>> answers) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pseudo-terminal");
    path_ = ptsname(master_);
    // Held open for the test so the terminal keeps raw mode: no echo, no line editing of the bytes.
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    termios mode{};
    tcgetattr(slave_, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave_, TCSANOW, &mode);
    if (answers) responder_ = std::thread([this, a = *answers] { respond(a); });
  }
  ~FakeDevice() {
    stop_ = true;
    if (responder_.joinable()) responder_.join();
    ::close(slave_);
    ::close(master_);
  }
  const fs::path& path() const { return path_; }

 private:
  void respond(const std::array<std::uint8_t, 4>& answers) {
    std::string heard;
    while (!stop_) {
      pollfd entry{master_, POLLIN, 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      char buffer[16];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) continue;
      heard.append(buffer, static_cast<std::size_t>(got));
      while (heard.size() >= 3) {
        if (heard[0] == 0x10 && heard[1] == 0x04 && heard[2] >= 1 && heard[2] <= 4) {
          const char answer = static_cast<char>(answers[static_cast<std::size_t>(heard[2] - 1)]);
          (void)!::write(master_, &answer, 1);
          heard.erase(0, 3);
        } else {
          heard.erase(0, 1);
        }
      }
    }
  }

  int master_ = -1;
  int slave_ = -1;
  fs::path path_;
  std::atomic<bool> stop_ = false;
  std::thread responder_;
};

// The sysfs and /dev folders of a machine with the given USB printers.
class UsbTree {
 public:
  UsbTree() {
    std::string pattern = (fs::temp_directory_path() / "quorvane-usb-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    // Readable by anyone, for the check that runs without root's rights.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    roots_ = {root_ / "sys" / "class" / "usbmisc", root_ / "dev" / "usb"};
    fs::create_directories(roots_.usbmisc);
    fs::create_directories(roots_.nodes);
  }
  ~UsbTree() { fs::remove_all(root_); }

  void add(const std::string& name, const std::string& device_id, const fs::path& node) {
    fs::create_directories(roots_.usbmisc / name / "device");
    std::ofstream(roots_.usbmisc / name / "device" / "ieee1284_id") << device_id;
    fs::create_symlink(node, roots_.nodes / name);
  }
  const UsbPrinterRoots& roots() const { return roots_; }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
  UsbPrinterRoots roots_;
};

}  // namespace quorvane::printing::escpos::test_support
