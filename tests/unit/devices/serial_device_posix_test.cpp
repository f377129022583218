#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "devices/serial/device.hpp"

namespace quorvane::devices::serial {
namespace {

// A pty pair: the device opens the port side by its name; the test holds the other side, which
// shares the port's line settings.
struct Pty {
  int master = -1, port = -1;
  std::string path;
  Pty() {
    char name[128];
    EXPECT_EQ(openpty(&master, &port, name, nullptr, nullptr), 0);
    path = name;
  }
  ~Pty() {
    ::close(master);
    ::close(port);
  }
  termios settings() const {
    termios t{};
    tcgetattr(master, &t);
    return t;
  }
};

TEST(SerialDevice, AppliesTheSettingsAndTheOtherSideReadsThemBack) {
  Pty pty;
  auto device = Device::open(pty.path, "test", LineSettings{57600, 8, 2, Parity::odd, FlowControl::hardware, 255});
  // A pty takes odd parity only together with parity on, which it refuses: read back, named.
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), "The serial port \"test\" did not take the setting parity odd (it kept none).");

  device = Device::open(pty.path, "test", LineSettings{57600, 8, 2, Parity::none, FlowControl::hardware, 255});
  ASSERT_TRUE(device) << device.error();
  const auto t = pty.settings();
  EXPECT_EQ(cfgetospeed(&t), B57600);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_FALSE(t.c_cflag & PARENB);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
}

TEST(SerialDevice, RefusesWhatTheDriverDoesNotTakeAndSpeedsTheSystemHasNot) {
  Pty pty;
  const auto seven = Device::open(pty.path, "scale", LineSettings{9600, 7, 1, Parity::even, FlowControl::none, 255});
  ASSERT_FALSE(seven);
  EXPECT_EQ(seven.error(),
            "The serial port \"scale\" did not take the settings data_bits 7 (it kept 8), parity even (it kept none).");
  const auto odd_speed = Device::open(pty.path, "scale", LineSettings{12345, 8, 1, Parity::none, FlowControl::none, 255});
  ASSERT_FALSE(odd_speed);
  EXPECT_EQ(odd_speed.error(), "The serial port \"scale\" cannot be set to baud_rate 12345 on this system.");
  EXPECT_FALSE(Device::open("/nonexistent/tty", "gone", LineSettings{}));
}

TEST(SerialDevice, CarriesEveryByteValueBothWaysAndAnInterruptEndsAWait) {
  Pty pty;
  auto device = Device::open(pty.path, "test", LineSettings{115200, 8, 1, Parity::none, FlowControl::none, 255});
  ASSERT_TRUE(device) << device.error();
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE((*device)->write(all));
  std::vector<std::uint8_t> got(256);
  std::size_t have = 0;
  while (have < got.size()) {
    const auto n = ::read(pty.master, got.data() + have, got.size() - have);
    ASSERT_GT(n, 0);
    have += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(got, all);

  ASSERT_EQ(::write(pty.master, all.data(), all.size()), 256);
  std::vector<std::uint8_t> back;
  std::uint8_t buffer[512];
  while (back.size() < 256) {
    const auto n = (*device)->read(buffer, std::chrono::milliseconds(1000));
    ASSERT_TRUE(n && *n > 0);
    back.insert(back.end(), buffer, buffer + *n);
  }
  EXPECT_EQ(back, all);

  (*device)->interrupt();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ((*device)->read(buffer, std::chrono::milliseconds(5000)), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

}  // namespace
}  // namespace quorvane::devices::serial
