#include "shell/single_instance.hpp"

#include <nlohmann/json.hpp>

namespace quorvane::shell::single_instance {

std::string encode_launch(const Launch& launch) {
  const nlohmann::json message{{"args", launch.args}, {"cwd", launch.cwd}};
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Launch> decode_launch(std::string_view text) {
  // The JSON reader stops at a NUL byte as at the end of the text; valid JSON holds none.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  const auto args = message.find("args");
  const auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string()) return std::nullopt;
  Launch launch;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    launch.args.push_back(arg.get<std::string>());
  }
  launch.cwd = cwd->get<std::string>();
  return launch;
}

}  // namespace quorvane::shell::single_instance
