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

// Reading a message may take three times its size plus this much beside the text; a JSON tree is
// far larger than its text ("{}" is 2 bytes, its value about a hundred), and without the bound one
// message of small values could take tens of times its size. Bulk data travels as one string,
// which costs about three times its length to read.
inline constexpr std::size_t reading_allowance_bytes = 4 * 1024 * 1024;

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

// Reads a whole message in time linear in its length: first the size and nesting bounds, then one
// pass of the JSON reader.
std::expected<PageRequest, UnreadableMessage> read_page_message(std::string_view text);

// The page API writes the id first and the command name second ({"id":<n>,"cmd":"<name>",...}).
// The id alone is enough to answer a message whose rest cannot be read, so its promise settles;
// id and name are enough to refuse a page that may call nothing, without reading the rest.
std::optional<nlohmann::json> leading_id(std::string_view text);
struct LeadingCall {
  nlohmann::json id;
  std::string command;
};
std::optional<LeadingCall> leading_call(std::string_view text);

// Moves the call's payload out of an admitted request: "bytes" (strict Base64), else "args",
// else an empty object.
std::expected<Payload, std::string> take_payload(PageRequest& request);

// True when `text` opens more than `limit` arrays and objects inside each other; strings are skipped.
bool nested_deeper_than(std::string_view text, std::size_t limit);

// An upper bound on the memory that reading `text` takes beside the text itself, in bytes: every
// value, member and string as the JSON library and the standard library allocate them on a 64-bit
// target, arrays with the spare room of their growth, and the reader's buffers for the longest
// token. Linear in the text and defined for any text; one that is not JSON stops the reader early.
std::size_t reading_cost(std::string_view text);

}  // namespace quorvane::shell
