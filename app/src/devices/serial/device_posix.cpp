#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "devices/serial/device.hpp"

namespace quorvane::devices::serial {
namespace {

std::string os_error(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

struct Speed {
  std::uint32_t rate;
  speed_t code;
};
constexpr Speed speeds[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

std::optional<speed_t> speed_code(std::uint32_t rate) {
  for (const auto& speed : speeds)
    if (speed.rate == rate) return speed.code;
  return {};
}

std::uint32_t speed_rate(speed_t code) {
  for (const auto& speed : speeds)
    if (speed.code == code) return speed.rate;
  return 0;
}

int data_bits_of(const termios& t) { return (t.c_cflag & CSIZE) == CS7 ? 7 : (t.c_cflag & CSIZE) == CS8 ? 8 : (t.c_cflag & CSIZE) == CS6 ? 6 : 5; }
Parity parity_of(const termios& t) {
  if (!(t.c_cflag & PARENB)) return Parity::none;
  return (t.c_cflag & PARODD) ? Parity::odd : Parity::even;
}

}  // namespace

struct Device::Os {
  int fd = -1;
  int wake[2] = {-1, -1};
  ~Os() {
    if (fd >= 0) ::close(fd);
    for (int end : wake)
      if (end >= 0) ::close(end);
  }
};

Device::Device(std::unique_ptr<Os> os, std::string id) : os_(std::move(os)), id_(std::move(id)) {}
Device::~Device() = default;

std::expected<std::unique_ptr<Device>, std::string> Device::open(const std::string& path, std::string_view id,
                                                                 const LineSettings& settings) {
  const std::string port = "The serial port \"" + std::string(id) + "\"";
  const auto speed = speed_code(settings.baud_rate);
  if (!speed) return std::unexpected(port + " cannot be set to baud_rate " + std::to_string(settings.baud_rate) + " on this system.");
  auto os = std::make_unique<Os>();
  os->fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (os->fd < 0) return std::unexpected(port + " could not be opened: " + os_error(errno));
  if (::pipe2(os->wake, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(port + " could not be opened: " + os_error(errno));
  termios asked{};
  if (::tcgetattr(os->fd, &asked) != 0) return std::unexpected(port + " is not a serial device: " + os_error(errno));
  ::cfmakeraw(&asked);
  asked.c_cflag |= CLOCAL | CREAD;
  asked.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
  asked.c_cflag |= settings.data_bits == 7 ? CS7 : CS8;
  if (settings.stop_bits == 2) asked.c_cflag |= CSTOPB;
  if (settings.parity != Parity::none) asked.c_cflag |= PARENB;
  if (settings.parity == Parity::odd) asked.c_cflag |= PARODD;
  if (settings.flow_control == FlowControl::hardware) asked.c_cflag |= CRTSCTS;
  asked.c_iflag &= ~(IXON | IXOFF | IXANY);
  asked.c_cc[VMIN] = 0;
  asked.c_cc[VTIME] = 0;
  ::cfsetispeed(&asked, *speed);
  ::cfsetospeed(&asked, *speed);
  // tcsetattr succeeds when the driver took any part of the request; only the read-back tells.
  if (::tcsetattr(os->fd, TCSANOW, &asked) != 0) return std::unexpected(port + " refused its line settings: " + os_error(errno));
  termios kept{};
  if (::tcgetattr(os->fd, &kept) != 0) return std::unexpected(port + " could not report its line settings: " + os_error(errno));

  std::vector<std::string> refused;
  if (::cfgetospeed(&kept) != *speed || ::cfgetispeed(&kept) != *speed)
    refused.push_back(refused_setting("baud_rate", std::to_string(settings.baud_rate), std::to_string(speed_rate(::cfgetospeed(&kept)))));
  if (data_bits_of(kept) != settings.data_bits)
    refused.push_back(refused_setting("data_bits", std::to_string(settings.data_bits), std::to_string(data_bits_of(kept))));
  if (((kept.c_cflag & CSTOPB) ? 2 : 1) != settings.stop_bits)
    refused.push_back(refused_setting("stop_bits", std::to_string(settings.stop_bits), (kept.c_cflag & CSTOPB) ? "2" : "1"));
  if (parity_of(kept) != settings.parity)
    refused.push_back(refused_setting("parity", parity_name(settings.parity), parity_name(parity_of(kept))));
  const auto flow = (kept.c_cflag & CRTSCTS) ? FlowControl::hardware : FlowControl::none;
  if (flow != settings.flow_control)
    refused.push_back(refused_setting("flow_control", flow_control_name(settings.flow_control), flow_control_name(flow)));
  if (!refused.empty()) {
    std::string text = port + " did not take the setting" + (refused.size() > 1 ? "s " : " ");
    for (std::size_t i = 0; i < refused.size(); ++i) text += (i ? ", " : "") + refused[i];
    return std::unexpected(text + ".");
  }
  ::tcflush(os->fd, TCIOFLUSH);
  return std::unique_ptr<Device>(new Device(std::move(os), std::string(id)));
}

std::expected<std::size_t, std::string> Device::read(std::span<std::uint8_t> into, std::chrono::milliseconds wait) {
  pollfd waits[2] = {{os_->fd, POLLIN, 0}, {os_->wake[0], POLLIN, 0}};
  const int ready = ::poll(waits, 2, static_cast<int>(wait.count()));
  if (ready < 0) return errno == EINTR ? std::expected<std::size_t, std::string>(0) : std::unexpected(os_error(errno));
  if (waits[1].revents) {
    char drained[16];
    while (::read(os_->wake[0], drained, sizeof drained) > 0) {
    }
    return 0;
  }
  if (ready == 0) return 0;
  const auto count = ::read(os_->fd, into.data(), into.size());
  if (count > 0) return static_cast<std::size_t>(count);
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  // End of file or an I/O error on a tty: the device is gone.
  return std::unexpected(count == 0 ? std::string("the device hung up") : os_error(errno));
}

std::expected<void, std::string> Device::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  auto held_until = std::chrono::steady_clock::now() + write_hold_time;
  while (done < bytes.size()) {
    const auto count = ::write(os_->fd, bytes.data() + done, bytes.size() - done);
    if (count > 0) {
      done += static_cast<std::size_t>(count);
      held_until = std::chrono::steady_clock::now() + write_hold_time;
      continue;
    }
    if (std::chrono::steady_clock::now() >= held_until) return std::unexpected(held_back_text(id_));
    if (count < 0 && errno != EAGAIN && errno != EINTR)
      return std::unexpected("The serial port \"" + id_ + "\" could not be written: " + os_error(errno));
    pollfd wait{os_->fd, POLLOUT, 0};
    if (::poll(&wait, 1, 1000) < 0 && errno != EINTR)
      return std::unexpected("The serial port \"" + id_ + "\" could not be written: " + os_error(errno));
    if (wait.revents & (POLLHUP | POLLERR | POLLNVAL))
      return std::unexpected("The serial port \"" + id_ + "\" could not be written: the device has gone.");
  }
  return {};
}

std::expected<void, std::string> Device::set_signals(const SignalChange& change) {
  const auto fail = [this](int error) {
    return std::unexpected("The serial port \"" + id_ + "\" could not set its signals: " + os_error(error));
  };
  const auto line = [&](int bit, bool on) { return ::ioctl(os_->fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0; };
  if (change.data_terminal_ready && !line(TIOCM_DTR, *change.data_terminal_ready)) return fail(errno);
  if (change.request_to_send && !line(TIOCM_RTS, *change.request_to_send)) return fail(errno);
  if (change.break_signal && ::ioctl(os_->fd, *change.break_signal ? TIOCSBRK : TIOCCBRK) != 0) return fail(errno);
  return {};
}

std::expected<Signals, std::string> Device::signals() {
  int bits = 0;
  if (::ioctl(os_->fd, TIOCMGET, &bits) != 0)
    return std::unexpected("The serial port \"" + id_ + "\" could not report its signals: " + os_error(errno));
  return Signals{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CD) != 0, (bits & TIOCM_RI) != 0};
}

void Device::interrupt() {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(os_->wake[1], &byte, 1);
}

}  // namespace quorvane::devices::serial
