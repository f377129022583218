#pragma once
// The scripts that connect a page to the shell. The page API lives in the page's own script
// world, which every frame's scripts share; the message handler lives in an isolated world whose
// bridge is injected into the top frame only, so sub-frames can neither reach nor forge it. The two
// worlds talk through DOM events on the top window that carry JSON texts.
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

}  // namespace quorvane::shell::gtk
