#include "devices/serial/settings.hpp"

#include "devices/serial/device.hpp"

namespace quorvane::devices::serial {
namespace {

std::string range_text(std::string_view key, std::string_view range) {
  return "The serial setting " + std::string(key) + " must be " + std::string(range) + ".";
}

// A whole JSON number within [low, high], or the setting's text.
std::expected<std::uint64_t, std::string> whole_number(const nlohmann::json& value, std::string_view key,
                                                       std::uint64_t low, std::uint64_t high, std::string_view range) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number >= low && number <= high) return number;
  } else if (value.is_number_float()) {
    const double number = value.get<double>();
    if (number == static_cast<double>(static_cast<std::uint64_t>(number)) && number >= static_cast<double>(low) &&
        number <= static_cast<double>(high))
      return static_cast<std::uint64_t>(number);
  }
  return std::unexpected(range_text(key, range));
}

}  // namespace

std::string_view parity_name(Parity parity) {
  switch (parity) {
    case Parity::even: return "even";
    case Parity::odd: return "odd";
    default: return "none";
  }
}

std::string_view flow_control_name(FlowControl flow) { return flow == FlowControl::hardware ? "hardware" : "none"; }

std::expected<LineSettings, std::string> take_line_settings(const nlohmann::json& args) {
  if (!args.is_object()) return std::unexpected("The serial settings must be an object.");
  LineSettings out;
  const auto baud = args.find("baud_rate");
  if (baud == args.end() || baud->is_null()) return std::unexpected("The serial setting baud_rate is required.");
  const auto rate = whole_number(*baud, "baud_rate", 1, max_baud_rate, "a whole number from 1 to 4000000");
  if (!rate) return std::unexpected(rate.error());
  out.baud_rate = static_cast<std::uint32_t>(*rate);

  if (const auto bits = args.find("data_bits"); bits != args.end() && !bits->is_null()) {
    const auto number = whole_number(*bits, "data_bits", 7, 8, "7 or 8");
    if (!number) return std::unexpected(number.error());
    out.data_bits = static_cast<int>(*number);
  }
  if (const auto bits = args.find("stop_bits"); bits != args.end() && !bits->is_null()) {
    const auto number = whole_number(*bits, "stop_bits", 1, 2, "1 or 2");
    if (!number) return std::unexpected(number.error());
    out.stop_bits = static_cast<int>(*number);
  }
  if (const auto parity = args.find("parity"); parity != args.end() && !parity->is_null()) {
    const auto text = parity->is_string() ? parity->get<std::string>() : std::string();
    if (text == "none") out.parity = Parity::none;
    else if (text == "even") out.parity = Parity::even;
    else if (text == "odd") out.parity = Parity::odd;
    else return std::unexpected(range_text("parity", "\"none\", \"even\" or \"odd\""));
  }
  if (const auto flow = args.find("flow_control"); flow != args.end() && !flow->is_null()) {
    const auto text = flow->is_string() ? flow->get<std::string>() : std::string();
    if (text == "none") out.flow_control = FlowControl::none;
    else if (text == "hardware") out.flow_control = FlowControl::hardware;
    else return std::unexpected(range_text("flow_control", "\"none\" or \"hardware\""));
  }
  if (const auto size = args.find("buffer_size"); size != args.end() && !size->is_null()) {
    const auto number = whole_number(*size, "buffer_size", 1, max_buffer_size, "a whole number from 1 to 16777216");
    if (!number) return std::unexpected(number.error());
    out.buffer_size = static_cast<std::size_t>(*number);
  }
  return out;
}

std::string held_back_text(std::string_view id) {
  return "The serial port \"" + std::string(id) + "\" did not take the data within 10 seconds (the device held it back).";
}

std::string refused_setting(std::string_view setting, std::string_view asked, std::string_view kept) {
  return std::string(setting) + " " + std::string(asked) + " (it kept " + std::string(kept) + ")";
}

}  // namespace quorvane::devices::serial
