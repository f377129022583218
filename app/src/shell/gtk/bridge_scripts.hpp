#pragma once
// The scripts that connect a page to the shell. The page API lives in the page's own script
// world, which every frame's scripts share; the message handler lives in an isolated world whose
// bridge is injected into the top frame only, so sub-frames can neither reach nor forge it. The two
// worlds talk through DOM events on the top window that carry JSON texts.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::shell::gtk {

// The isolated script world that holds the message handler and the bridge.
inline constexpr const char* bridge_world = "quorvane";
// The script message handler's name in that world.
inline constexpr const char* message_handler = "quorvane";

// A JavaScript expression yielding the page API's transport object for the current frame.
std::string_view transport_script();
// The bridge of the isolated world, for the top frame.
std::string_view bridge_script();
// A function body run in the isolated world with the argument `text`: hands it to the page API.
std::string_view deliver_function();

// Every committed document's bridge gets a token of its own from the shell (`token_function`,
// run in the isolated world with the argument `token` right after the commit) and sends it before
// every message, as "<token>:<message>". Calls the page makes before the token arrives wait for
// it. A message of an earlier document, even one that reaches the shell after the commit, carries
// an earlier token and is refused.
inline constexpr std::size_t bridge_token_length = 32;
std::string_view token_function();
// A fresh token: 128 random bits as lower-case hex.
std::string new_bridge_token();
// The message of a text the bridge sent, if it carries `token`.
std::optional<std::string_view> message_with_token(std::string_view text, std::string_view token);

}  // namespace quorvane::shell::gtk
