#pragma once
// The line settings a page asks for when it opens a serial port, taken and checked before any
// device is touched. Each has its own text when it is missing or out of range.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::devices::serial {

enum class Parity { none, even, odd };
enum class FlowControl { none, hardware };

struct LineSettings {
  std::uint32_t baud_rate = 9600;
  int data_bits = 8;
  int stop_bits = 1;
  Parity parity = Parity::none;
  FlowControl flow_control = FlowControl::none;
  std::size_t buffer_size = 255;
  bool operator==(const LineSettings&) const = default;
};

inline constexpr std::uint32_t max_baud_rate = 4'000'000;
inline constexpr std::size_t max_buffer_size = 16 * 1024 * 1024;

std::string_view parity_name(Parity parity);
std::string_view flow_control_name(FlowControl flow);

// From the arguments of serial_open: baud_rate is required, the others default as above.
std::expected<LineSettings, std::string> take_line_settings(const nlohmann::json& args);

// The device kept another value than the one asked for: "data_bits 7 (it kept 8)".
std::string refused_setting(std::string_view setting, std::string_view asked, std::string_view kept);

}  // namespace quorvane::devices::serial
