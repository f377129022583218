// An ESC/POS printer on a Linux USB printer node, in a made-up machine's sysfs and /dev trees
// (fake_usb_printer.hpp).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fake_usb_printer.hpp"

namespace quorvane::printing::escpos {
namespace {

using namespace test_support;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint8_t answer_base = 0x12;  // the fixed bits of every answer
const DeviceInfo receipt{"EPSON", "TM-T20III", "X5KE01", std::nullopt};

TEST(UsbPrinterNode, TheNodeWhoseIdIsTheQueuesDeviceIsAskedAndDecoded) {
  const FakeDevice other({{answer_base, answer_base, answer_base, answer_base}});
  const FakeDevice device({{answer_base | 0x04, answer_base | 0x04, answer_base, answer_base | 0x0C}});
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
  const FakeDevice device({{answer_base, answer_base, answer_base, answer_base}});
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

TEST(UsbPrinterNode, ADeviceThatNeverStopsSendingGivesNoStatusWithinTheBound) {
  // /dev/zero is a node that is always readable and takes every write: a device that keeps
  // talking. The question runs in a child, so a reader without a bound shows as one that is
  // still reading when the whole request's time is long over.
  UsbTree tree;
  tree.add("lp0", "MFG:EPSON;MDL:TM-T20III;SN:X5KE01;", "/dev/zero");
  const pid_t child = fork();
  if (child == 0) {
    const auto status = ask_node(tree.roots().nodes / "lp0", milliseconds(500), milliseconds(2000));
    _exit(!status && status.error() == QueryFailure::not_a_status ? 0 : 1);
  }
  const auto started = Clock::now();
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && Clock::now() - started < milliseconds(5000))
    std::this_thread::sleep_for(milliseconds(10));
  const auto took = Clock::now() - started;
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "still reading after 5 s";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(took, milliseconds(2500));
}

}  // namespace
}  // namespace quorvane::printing::escpos
