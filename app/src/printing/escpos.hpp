#pragma once
// An ESC/POS printer's own status: the four real-time status requests (DLE EOT 1..4) and what
// their one-byte answers mean, and asking a device that listens on a raw TCP port.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "printing/identity.hpp"

namespace quorvane::printing::escpos {

// DLE EOT n.
inline constexpr std::array<std::uint8_t, 3> status_request(std::uint8_t n) { return {0x10, 0x04, n}; }

enum class Paper : std::uint8_t { ok, near_end, out };
std::string_view paper_name(Paper paper);

struct DeviceStatus {
  bool online = true;
  Paper paper = Paper::ok;
  bool cover_open = false;
  bool drawer_open = false;
  bool error = false;
  bool recoverable = false;
  bool operator==(const DeviceStatus&) const = default;
};

// Every answer has bit 1 and bit 4 set and bits 0 and 7 clear; anything else is not a status
// (an echo, an unasked status message, noise).
bool is_status_byte(std::uint8_t answer);

// The answers to DLE EOT 1 (printer), 2 (offline cause), 3 (error cause) and 4 (paper sensors),
// each already checked with is_status_byte. The drawer counts as open while its switch holds
// pin 3 of the kick-out connector high, as the common drawers wire it.
DeviceStatus decode(std::uint8_t printer, std::uint8_t offline_cause, std::uint8_t error_cause, std::uint8_t paper);

// unreachable: the device cannot be talked to both ways from here (no node of its own, or one
// this user cannot open for reading and writing).
enum class QueryFailure : std::uint8_t { no_answer, not_a_status, unreachable };

// A two-way line to the device, whatever carries it (a TCP connection, a printer device node).
class Line {
 public:
  virtual ~Line() = default;
  // What the device has sent and nobody has read, as much as fits `buffer`, without waiting: the
  // byte count (0 when nothing waits), nullopt once the line is closed or broken.
  virtual std::optional<std::size_t> read_waiting(std::span<std::uint8_t> buffer) = 0;
  // Sends all of `bytes` by `deadline`.
  virtual bool send(std::span<const std::uint8_t> bytes, std::chrono::steady_clock::time_point deadline) = 0;
  // One byte, once it has come by `deadline`.
  virtual std::optional<std::uint8_t> receive(std::chrono::steady_clock::time_point deadline) = 0;
};

// What a device may have sent unasked before a request (a status message of its own, the end of a
// job's echo); one that sends more, or sends until the answer's time is up, is not answering.
inline constexpr std::size_t max_unasked_bytes = 4096;

// The four requests one by one over `line`, each answer awaited `per_answer` at most, all of them
// by `deadline`.
std::expected<DeviceStatus, QueryFailure> ask_over(Line& line, std::chrono::milliseconds per_answer,
                                                   std::chrono::steady_clock::time_point deadline);

// Connects to the device, sends the four requests one by one and reads each one-byte answer,
// `per_answer` at most for each (and for the connection), `total` at most for everything.
std::expected<DeviceStatus, QueryFailure> ask(const RawEndpoint& device, std::chrono::milliseconds per_answer,
                                              std::chrono::milliseconds total);

// Where Linux shows its USB printers: the printer class driver's folder in sysfs, with each
// device's IEEE 1284 id at lpN/device/ieee1284_id, and the folder of their device nodes (lpN).
struct UsbPrinterRoots {
  std::filesystem::path usbmisc = "/sys/class/usbmisc";
  std::filesystem::path nodes = "/dev/usb";
};

#ifndef _WIN32
// The node of the one USB printer that is `device` (same_device); nullopt for none, and for two
// or more alike, which could put the question to the wrong printer.
std::optional<std::filesystem::path> usb_node_of(const DeviceInfo& device, const UsbPrinterRoots& roots);

// Opens `node` for reading and writing (unreachable when this user cannot) and asks over it,
// with ask's bounds.
std::expected<DeviceStatus, QueryFailure> ask_node(const std::filesystem::path& node, std::chrono::milliseconds per_answer,
                                                   std::chrono::milliseconds total);
#endif

}  // namespace quorvane::printing::escpos
