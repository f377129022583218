// An ESC/POS printer on a Linux USB printer node. No USB printer can be plugged in here, so the
// sysfs folder and the node folder are a tree made by the test: each node's 1284 id in a file as
// the printer class driver gives it, and the node a pseudo-terminal (raw mode) with a small
// responder on its other side answering DLE EOT like the device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "printing/escpos.hpp"

namespace quorvane::printing::escpos {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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

constexpr std::uint8_t base = 0x12;  // the fixed bits of every answer
const DeviceInfo receipt{"EPSON", "TM-T20III", "X5KE01", std::nullopt};

TEST(UsbPrinterNode, TheNodeWhoseIdIsTheQueuesDeviceIsAskedAndDecoded) {
  const FakeDevice other({{base, base, base, base}});
  const FakeDevice device({{base | 0x04, base | 0x04, base, base | 0x0C}});
  UsbTree tree;
  tree.add("lp0", "MFG:EPSON;CMD:ESC/POS;MDL:TM-T20III;SN:X5KE02;", other.path());
  tree.add("lp1", "MFG:EPSON;CMD:ESC/POS;MDL:TM-T20III;SN:X5KE01;", device.path());
  tree.add("lp2", "", other.path());

  const auto node = usb_node_of(receipt, tree.roots());
  ASSERT_TRUE(node);
  EXPECT_EQ(*node, tree.roots().nodes / "lp1");
  const auto status = ask_node(*node, milliseconds(500), milliseconds(2000));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (DeviceStatus{.paper = Paper::near_end, .cover_open = true, .drawer_open = true}));
}

TEST(UsbPrinterNode, NoNodeWithoutOneUnmistakableMatch) {
  const FakeDevice device({{base, base, base, base}});
  UsbTree tree;
  tree.add("lp0", "MFG:EPSON;MDL:TM-T88V;SN:X5KE01;", device.path());
  // Two devices alike without serial: either could be the queue's.
  tree.add("lp1", "MFG:Star Micronics;MDL:TSP100;", device.path());
  tree.add("lp2", "MFG:Star Micronics;MDL:TSP100;", device.path());
  tree.add("lp3", "MFG:Star Micronics;MDL:TSP650;", device.path());
  fs::create_directories(tree.roots().usbmisc / "hiddev0" / "device");

  EXPECT_FALSE(usb_node_of(receipt, tree.roots()));
  EXPECT_FALSE(usb_node_of({"Star Micronics", "TSP100", std::nullopt, std::nullopt}, tree.roots()));
  EXPECT_EQ(usb_node_of({"Star Micronics", "TSP650", std::nullopt, std::nullopt}, tree.roots()),
            tree.roots().nodes / "lp3");
  // A machine without the printer class driver.
  EXPECT_FALSE(usb_node_of(receipt, {tree.root() / "none", tree.root() / "none"}));
}

TEST(UsbPrinterNode, ANodeThisUserCannotOpenBothWaysIsUnreachable) {
  // A node only its owner may write to, as machines ship them. Root opens anything, so there the
  // check runs in a child that has given root's rights up.
  UsbTree tree;
  const fs::path file = tree.root() / "lp0-node";
  std::ofstream(file) << "";
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  tree.add("lp0", "MFG:EPSON;MDL:TM-T20III;SN:X5KE01;", file);
  const auto found = usb_node_of(receipt, tree.roots());
  ASSERT_TRUE(found);

  const auto outcome = [&]() -> int {
    const auto status = ask_node(*found, milliseconds(500), milliseconds(2000));
    if (status) return 1;
    return status.error() == QueryFailure::unreachable ? 0 : 2;
  };
  if (geteuid() != 0) {
    EXPECT_EQ(outcome(), 0);
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    _exit(outcome());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(UsbPrinterNode, ASilentDeviceDidNotAnswerWithinTheBound) {
  const FakeDevice device(std::nullopt);
  UsbTree tree;
  tree.add("lp0", "MFG:EPSON;MDL:TM-T20III;SN:X5KE01;", device.path());
  const auto started = Clock::now();
  const auto status = ask_node(tree.roots().nodes / "lp0", milliseconds(500), milliseconds(2000));
  const auto took = Clock::now() - started;
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), QueryFailure::no_answer);
  EXPECT_GE(took, milliseconds(450));
  EXPECT_LT(took, milliseconds(2500));
}

}  // namespace
}  // namespace quorvane::printing::escpos
