#include "printing/escpos.hpp"

#include <algorithm>

namespace quorvane::printing::escpos {

std::string_view paper_name(Paper paper) {
  switch (paper) {
    case Paper::ok: return "ok";
    case Paper::near_end: return "near_end";
    case Paper::out: break;
  }
  return "out";
}

bool is_status_byte(std::uint8_t answer) { return (answer & 0x93) == 0x12; }

DeviceStatus decode(std::uint8_t printer, std::uint8_t offline_cause, std::uint8_t error_cause, std::uint8_t paper) {
  DeviceStatus status;
  status.drawer_open = (printer & 0x04) != 0;
  status.online = (printer & 0x08) == 0;
  status.cover_open = (offline_cause & 0x04) != 0;
  // The roll's end sensor (bits 5 and 6 of DLE EOT 4) or printing stopped at the paper's end
  // (bit 5 of DLE EOT 2); the near-end sensor is bits 2 and 3.
  if ((paper & 0x60) != 0 || (offline_cause & 0x20) != 0) status.paper = Paper::out;
  else if ((paper & 0x0C) != 0) status.paper = Paper::near_end;
  // DLE EOT 3: bit 3 an autocutter error, bit 5 an unrecoverable error, bit 6 one the printer
  // recovers from by itself; DLE EOT 2 bit 6 says some error occurred.
  const bool cutter = (error_cause & 0x08) != 0;
  const bool unrecoverable = (error_cause & 0x20) != 0;
  const bool auto_recoverable = (error_cause & 0x40) != 0;
  status.error = (offline_cause & 0x40) != 0 || cutter || unrecoverable || auto_recoverable;
  status.recoverable = status.error && !unrecoverable;
  return status;
}

namespace {

// Drops what the device sent without being asked, which would otherwise be read as the next
// answer; false when it is still sending after max_unasked_bytes or at `deadline`.
bool drop_unasked(Line& line, std::chrono::steady_clock::time_point deadline) {
  std::array<std::uint8_t, 512> buffer{};
  std::size_t dropped = 0;
  for (;;) {
    const auto got = line.read_waiting(buffer);
    // A closed line fails the request that follows, with its own failure.
    if (!got || *got == 0) return true;
    dropped += *got;
    if (dropped > max_unasked_bytes || std::chrono::steady_clock::now() >= deadline) return false;
  }
}

}  // namespace

std::expected<DeviceStatus, QueryFailure> ask_over(Line& line, std::chrono::milliseconds per_answer,
                                                   std::chrono::steady_clock::time_point deadline) {
  std::array<std::uint8_t, 4> answers{};
  for (std::uint8_t n = 1; n <= 4; ++n) {
    const auto answer_deadline = std::min(deadline, std::chrono::steady_clock::now() + per_answer);
    if (!drop_unasked(line, answer_deadline)) return std::unexpected(QueryFailure::not_a_status);
    if (!line.send(status_request(n), answer_deadline)) return std::unexpected(QueryFailure::no_answer);
    const auto answer = line.receive(answer_deadline);
    if (!answer) return std::unexpected(QueryFailure::no_answer);
    if (!is_status_byte(*answer)) return std::unexpected(QueryFailure::not_a_status);
    answers[n - 1] = *answer;
  }
  return decode(answers[0], answers[1], answers[2], answers[3]);
}

}  // namespace quorvane::printing::escpos
