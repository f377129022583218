#pragma once
// An ESC/POS printer's own status: the four real-time status requests (DLE EOT 1..4) and what
// their one-byte answers mean, and asking a device that listens on a raw TCP port.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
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

enum class QueryFailure : std::uint8_t { no_answer, not_a_status };

// Connects to the device, sends the four requests one by one and reads each one-byte answer,
// `per_answer` at most for each (and for the connection), `total` at most for everything.
std::expected<DeviceStatus, QueryFailure> ask(const RawEndpoint& device, std::chrono::milliseconds per_answer,
                                              std::chrono::milliseconds total);

}  // namespace quorvane::printing::escpos
