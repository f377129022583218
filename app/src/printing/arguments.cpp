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

// Shortest text that reads back as the same double, in plain decimal notation and always with
// a decimal point, so 100 shows as "100.0" and 1e-7 as "0.0000001".
std::string format_floating(double value) {
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = ec == std::errc{} ? std::string(buffer, end) : std::to_string(value);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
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
