#include "devices/scale/scale_protocols.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

namespace quorvane::devices::scale {
namespace {

constexpr char stx = 0x02, etx = 0x03, lf = 0x0A, cr = 0x0D;

std::string seven_bits(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const auto byte : bytes) out.push_back(static_cast<char>(byte & 0x7F));
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with at most one decimal point, optionally after a minus sign and leading blanks:
// the value, read with `decimals` when the text has no point of its own.
std::optional<double> number(std::string_view text, int decimals) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  if (text.empty()) return {};
  double whole = 0;
  int digits = 0;
  int after_point = -1;
  for (const char c : text) {
    if (c == '.') {
      if (after_point >= 0) return {};
      after_point = 0;
      continue;
    }
    if (!is_digit(c)) return {};
    whole = whole * 10 + (c - '0');
    ++digits;
    if (after_point >= 0) ++after_point;
  }
  if (digits == 0) return {};
  const int scale = after_point >= 0 ? after_point : decimals;
  const double value = whole / std::pow(10.0, scale);
  return negative ? -value : value;
}

std::string not_a_frame(Protocol protocol) {
  return protocol == Protocol::nci ? "The scale's answer is not an NCI frame."
                                   : "The scale's answer is not a Toledo 8217 frame.";
}

// <STX> weight <CR>, or <STX> '?' status <CR>. The status byte: bit 0 in motion, 1 over capacity,
// 2 under zero, 3 outside the zero capture range, 4 at the centre of zero; bit 6 always set.
Decoded decode_8217(const std::string& answer, const Assumed& assumed) {
  if (answer.front() != stx) return not_a_frame(Protocol::toledo_8217);
  const auto end = answer.find(cr);
  if (end == std::string::npos) {
    if (answer.size() > 10) return not_a_frame(Protocol::toledo_8217);
    return Incomplete{};
  }
  if (end + 1 != answer.size()) return not_a_frame(Protocol::toledo_8217);
  const std::string_view body(answer.data() + 1, end - 1);
  Reading reading;
  reading.unit = assumed.unit;
  if (!body.empty() && body.front() == '?') {
    if (body.size() != 2) return not_a_frame(Protocol::toledo_8217);
    const auto status = static_cast<unsigned char>(body[1]);
    if ((status & 0x40) == 0) return not_a_frame(Protocol::toledo_8217);
    reading.stable = (status & 0x01) == 0;
    reading.over_capacity = (status & 0x02) != 0;
    reading.under_zero = (status & 0x04) != 0;
    reading.zero = (status & 0x10) != 0;
    return reading;
  }
  if (body.size() < 4 || body.size() > 7 || !std::ranges::all_of(body, [](char c) { return is_digit(c) || c == '.'; }))
    return not_a_frame(Protocol::toledo_8217);
  const auto weight = number(body, assumed.decimals);
  if (!weight) return not_a_frame(Protocol::toledo_8217);
  // The scale answers with its status, never a weight, while in motion or out of range.
  reading.weight = *weight;
  reading.stable = true;
  reading.zero = *weight == 0;
  return reading;
}

struct NciStatus {
  bool motion = false, zero = false, under = false, over = false;
};

// Two or more status bytes, each with bits 4 and 5 set; bit 6 of the second and later bytes says
// another follows. First byte: bit 0 in motion, 1 at zero; second: bit 0 under, 1 over capacity.
std::optional<NciStatus> nci_status(std::string_view text) {
  if (!text.empty() && text.front() == 'S') text.remove_prefix(1);
  if (text.size() < 2) return {};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0x30) != 0x30) return {};
    const bool more = (byte & 0x40) != 0;
    if (i == 0 && more) return {};
    if (i >= 1 && more != (i + 1 < text.size())) return {};
  }
  const auto first = static_cast<unsigned char>(text[0]), second = static_cast<unsigned char>(text[1]);
  return NciStatus{(first & 0x01) != 0, (first & 0x02) != 0, (second & 0x01) != 0, (second & 0x02) != 0};
}

// <LF> weight <CR> <LF> status <CR> <ETX>, or <LF> status <CR> <ETX>. A weight field of carets,
// underscores or dashes stands for over capacity, under capacity and a zeroing error.
Decoded decode_nci(const std::string& answer, const Assumed& assumed) {
  if (answer.front() != lf) return not_a_frame(Protocol::nci);
  const auto end = answer.find(etx);
  if (end == std::string::npos) {
    if (answer.size() > max_answer_bytes) return not_a_frame(Protocol::nci);
    return Incomplete{};
  }
  if (end + 1 != answer.size() || end < 3 || answer[end - 1] != cr) return not_a_frame(Protocol::nci);
  const std::string_view body(answer.data() + 1, end - 2);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto next = body.find("\r\n", start);
    lines.push_back(body.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
    if (next == std::string_view::npos) break;
    start = next + 2;
  }
  if (lines.size() > 2) return not_a_frame(Protocol::nci);
  if (lines.back() == "?") return std::string("The scale did not understand the weight request.");
  const auto status = nci_status(lines.back());
  if (!status) return not_a_frame(Protocol::nci);
  Reading reading;
  reading.unit = assumed.unit;
  reading.stable = !status->motion;
  reading.zero = status->zero;
  reading.over_capacity = status->over;
  reading.under_zero = status->under;
  if (lines.size() == 1) return reading;

  std::string_view field = lines.front();
  if (field.empty()) return not_a_frame(Protocol::nci);
  const auto bars = [&](char bar) {
    return std::ranges::all_of(field, [bar](char c) { return c == bar || c == ' '; }) &&
           std::ranges::count(field, bar) > 0;
  };
  if (bars('^')) return reading.over_capacity = true, reading;
  if (bars('_')) return reading.under_zero = true, reading;
  if (bars('-')) return reading;
  auto unit_start = field.size();
  while (unit_start > 0 && std::isalpha(static_cast<unsigned char>(field[unit_start - 1]))) --unit_start;
  if (unit_start < field.size()) {
    std::string unit(field.substr(unit_start));
    std::ranges::transform(unit, unit.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    const auto named = unit_named(unit);
    if (!named) return not_a_frame(Protocol::nci);
    reading.unit = *named;
  }
  const auto weight = number(field.substr(0, unit_start), assumed.decimals);
  if (!weight) return not_a_frame(Protocol::nci);
  reading.weight = *weight;
  if (*weight < 0) reading.under_zero = true;
  return reading;
}

}  // namespace

std::optional<Protocol> protocol_named(std::string_view name) {
  if (name == "toledo-8217") return Protocol::toledo_8217;
  if (name == "nci") return Protocol::nci;
  return {};
}

std::optional<Unit> unit_named(std::string_view name) {
  if (name == "kg") return Unit::kg;
  if (name == "g") return Unit::g;
  if (name == "lb") return Unit::lb;
  if (name == "oz") return Unit::oz;
  return {};
}

std::string_view unit_name(Unit unit) {
  switch (unit) {
    case Unit::g: return "g";
    case Unit::lb: return "lb";
    case Unit::oz: return "oz";
    default: return "kg";
  }
}

int default_decimals(Unit unit) { return unit == Unit::kg || unit == Unit::g ? 3 : 2; }

nlohmann::json reading_json(const Reading& reading) {
  return {{"weight", reading.weight ? nlohmann::json(*reading.weight) : nlohmann::json(nullptr)},
          {"unit", unit_name(reading.unit)},
          {"stable", reading.stable},
          {"zero", reading.zero},
          {"over_capacity", reading.over_capacity},
          {"under_zero", reading.under_zero}};
}

std::string_view weight_request(Protocol protocol) { return protocol == Protocol::nci ? "W\r" : "W"; }

Decoded decode(Protocol protocol, std::span<const std::uint8_t> answer, const Assumed& assumed) {
  if (answer.empty()) return Incomplete{};
  if (answer.size() > max_answer_bytes) return not_a_frame(protocol);
  const auto text = seven_bits(answer);
  return protocol == Protocol::nci ? decode_nci(text, assumed) : decode_8217(text, assumed);
}

}  // namespace quorvane::devices::scale
