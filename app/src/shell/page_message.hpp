#pragma once
// Reading one page message: bounded before any JSON tree is built, so a hostile page cannot
// exhaust the stack or the memory of the program with one message.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/command_call.hpp"

namespace quorvane::shell {

// Large enough for a label of tens of megabytes in Base64.
inline constexpr std::size_t max_message_bytes = 64 * 1024 * 1024;
inline constexpr std::size_t max_message_depth = 64;

struct PageRequest {
  nlohmann::json id;        // an integer
  std::string command;      // the full command name
  nlohmann::json message;   // the parsed object; the payload is taken from it once the call is admitted
};

// A message that cannot be read: answered with `error` when its id could still be recovered.
struct UnreadableMessage {
  std::optional<nlohmann::json> id;
  std::string error;
};

std::expected<PageRequest, UnreadableMessage> read_page_message(std::string_view text);

// Moves the call's payload out of an admitted request: "bytes" (strict Base64), else "args",
// else an empty object.
std::expected<Payload, std::string> take_payload(PageRequest& request);

// True when `text` opens more than `limit` arrays and objects inside each other; strings are skipped.
bool nested_deeper_than(std::string_view text, std::size_t limit);

}  // namespace quorvane::shell
