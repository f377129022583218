#include "printing/arguments.hpp"

#include <charconv>
#include <variant>

namespace quorvane::printing {

namespace {

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

// The shortest digits that read back as the same double, written out in plain decimal notation
// with a decimal point always present: 100 shows as "100.0", 2^64 as "18446744073709552000.0"
// and 2.5e-7 as "0.00000025".
std::string format_floating(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc{}) return std::to_string(value);
  const std::string_view text(buffer, end);
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  const int exponent = std::stoi(std::string(text.substr(e + 1)));
  std::string sign;
  if (mantissa.front() == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // The value is 0.digits times 10 to the power of point.
  const int point = exponent + 1;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float:
      return "floating point `" + format_floating(value.get<double>()) + "`";
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::string:
      return "string";
    case Type::binary:
    case Type::discarded:
      break;
  }
  return "byte array";
}

std::expected<std::string_view, std::string> take_string_argument(const shell::Payload& payload, std::string_view command,
                                                             std::string_view key) {
  const auto* json = std::get_if<nlohmann::json>(&payload);
  if (json == nullptr) {
    std::string reason = "command ";
    reason.append(command).append(" expected a value for key ").append(key).append(" but the IPC call used a bytes payload");
    return std::unexpected(argument_error(command, key, reason));
  }
  const auto entry = json->is_object() ? json->find(key) : json->end();
  if (!json->is_object() || entry == json->end()) {
    std::string reason = "command ";
    reason.append(command).append(" missing required key ").append(key);
    return std::unexpected(argument_error(command, key, reason));
  }
  if (!entry->is_string())
    return std::unexpected(argument_error(command, key, "invalid type: " + describe_json_value(*entry) + ", expected a string"));
  return std::string_view(entry->get_ref<const std::string&>());
}

}  // namespace quorvane::printing
