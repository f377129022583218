#pragma once
// A page's call of a host command, as the window shell hands it to the command handler.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::shell {

// What the page sent: a JSON value (as a rule an object) or a binary body.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// The one answer of a call: a JSON result, or an error text that the page's promise rejects with.
using Answer = std::expected<nlohmann::json, std::string>;

struct CommandCall {
  std::string name;  // the full command name, as the page sent it
  Payload payload;
};

}  // namespace quorvane::shell
