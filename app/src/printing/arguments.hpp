#pragma once
// Taking one argument of a command out of a call's payload, with the texts the page receives.
#include <expected>
#include <string>
#include <string_view>

#include "shell/command_call.hpp"

namespace quorvane::printing {

// The string under `key`, unchanged (a view into the payload), or the full argument error text
// for `command`.
std::expected<std::string_view, std::string> take_string_argument(const shell::Payload& payload, std::string_view command,
                                                             std::string_view key);

// How a value that is not a string is named in the "invalid type" reason ("null", "integer `5`", ...).
std::string describe_json_value(const nlohmann::json& value);

}  // namespace quorvane::printing
