// Asking an ESC/POS printer on a Linux USB printer node. The printer class driver passes the
// bytes both ways and keeps the device's 1284 id in sysfs, which tells which node is the queue's
// device without sending it anything. Every wait is bounded by poll(): a printer that takes the
// request and never answers costs the time-outs, never a hang.
#include "printing/escpos.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "common/handle.hpp"

namespace quorvane::printing::escpos {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void close_descriptor(int fd) { ::close(fd); }
using Descriptor = Unique<int, close_descriptor, -1>;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// The revents of `fd` for `events` once one of them is ready or `deadline` has passed (0).
short wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready > 0) return entry.revents;
    if (ready == 0 || errno != EINTR) return 0;
  }
}

class NodeLine final : public Line {
 public:
  explicit NodeLine(Descriptor fd) : fd_(std::move(fd)) {}

  std::optional<std::size_t> read_waiting(std::span<std::uint8_t> buffer) override {
    if ((wait_for(fd_.get(), POLLIN, Clock::now()) & POLLIN) == 0) return 0;
    const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
    if (got > 0) return static_cast<std::size_t>(got);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    return std::nullopt;
  }
  bool send(std::span<const std::uint8_t> bytes, Clock::time_point deadline) override {
    // The node is non-blocking: a printer that takes no bytes (busy, out of paper on some models)
    // leaves the write waiting here, within the deadline.
    while (!bytes.empty()) {
      if ((wait_for(fd_.get(), POLLOUT, deadline) & POLLOUT) == 0) return false;
      const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
      if (written < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (written > 0) bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
  }
  std::optional<std::uint8_t> receive(Clock::time_point deadline) override {
    for (;;) {
      if ((wait_for(fd_.get(), POLLIN, deadline) & POLLIN) == 0) return std::nullopt;
      std::uint8_t byte = 0;
      const ssize_t got = ::read(fd_.get(), &byte, 1);
      if (got == 1) return byte;
      // The driver may report readable before its transfer has data (EAGAIN): wait again.
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) return std::nullopt;
    }
  }

 private:
  Descriptor fd_;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<fs::path> usb_node_of(const DeviceInfo& device, const UsbPrinterRoots& roots) {
  std::error_code error;
  std::optional<fs::path> found;
  for (const auto& entry : fs::directory_iterator(roots.usbmisc, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("lp")) continue;
    // A device that gave no 1284 id has an empty file: nothing to match it by.
    const auto node_device = parse_device_id(read_text(entry.path() / "device" / "ieee1284_id"));
    if (!same_device(device, node_device)) continue;
    if (found) return std::nullopt;
    found = roots.nodes / name;
  }
  return found;
}

std::expected<DeviceStatus, QueryFailure> ask_node(const fs::path& node, std::chrono::milliseconds per_answer,
                                                   std::chrono::milliseconds total) {
  const auto deadline = Clock::now() + total;
  Descriptor fd(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(QueryFailure::unreachable);
  NodeLine line(std::move(fd));
  return ask_over(line, per_answer, deadline);
}

}  // namespace quorvane::printing::escpos
