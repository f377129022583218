#pragma once
// Two protocols that retail scales speak: the Toledo 8217 protocol of scanner-scales and the NCI
// general protocol. Each is a request the host sends and a frame the scale answers; the decoders
// read the answer strictly and tell a frame the protocol does not allow. They look at 7 bits of
// each byte only, so a scale at 7E1 read at 8N1 (its parity bit landing in bit 7) reads the same.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace quorvane::devices::scale {

enum class Protocol { toledo_8217, nci };
enum class Unit { kg, g, lb, oz };

std::optional<Protocol> protocol_named(std::string_view name);
std::optional<Unit> unit_named(std::string_view name);
std::string_view unit_name(Unit unit);
// 3 for kg and g, 2 for lb and oz.
int default_decimals(Unit unit);

// What a frame without its own unit or decimal point is read with.
struct Assumed {
  Unit unit = Unit::kg;
  int decimals = 3;
};

struct Reading {
  std::optional<double> weight;  // nothing when the scale answered with its status alone
  Unit unit = Unit::kg;
  bool stable = false;
  bool zero = false;
  bool over_capacity = false;
  bool under_zero = false;
  bool operator==(const Reading&) const = default;
};
nlohmann::json reading_json(const Reading& reading);

// The bytes that ask the scale for its weight.
std::string_view weight_request(Protocol protocol);

struct Incomplete {
  bool operator==(const Incomplete&) const = default;
};
using Decoded = std::variant<Incomplete, Reading, std::string>;  // the string: why the frame is refused

// Reads the answer collected so far: more is needed, a reading, or the text for a frame the
// protocol does not allow.
Decoded decode(Protocol protocol, std::span<const std::uint8_t> answer, const Assumed& assumed);

// The longest answer either protocol allows; a longer one is refused.
inline constexpr std::size_t max_answer_bytes = 64;

}  // namespace quorvane::devices::scale
