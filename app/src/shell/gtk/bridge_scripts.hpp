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
// an earlier token and is refused. The bridge takes every token it is given: a document restored
// from the back/forward cache commits again and gets a new one.
inline constexpr std::size_t bridge_token_length = 32;
std::string_view token_function();
// A fresh token: 128 random bits as lower-case hex.
std::string new_bridge_token();
// The message of a text the bridge sent, if it carries `token`.
std::optional<std::string_view> message_with_token(std::string_view text, std::string_view token);

// The token of one web view's committed document, bound to the address that document committed
// with. A message is judged by the address of the document whose token it carries, never by what
// the engine names as the current address: right after load_uri returns, that already names the
// next document while the previous one still runs and sends.
class BridgeTokens {
 public:
  // A document committed from `address`; `token` is its bridge's. The token before it is retired.
  void committed(std::string token, std::string address);
  // The shell starts a navigation of its own: the shown document loses its rights at once.
  void retire();

  struct Judged {
    bool current = false;      // sent by the document that holds the current token
    std::string_view address;  // that document's address, when current
    // The message without its token; for any other sender too when the text has a token's form,
    // so that an earlier document's call (one restored from the back/forward cache, or one
    // replaced while it waited) can be answered with an error.
    std::optional<std::string_view> message;
  };
  // `text` as the bridge sent it. The views stay valid while `text` and this object are unchanged.
  Judged judge(std::string_view text) const;

  const std::string& current() const { return token_; }

 private:
  std::string token_;
  std::string address_;
};

}  // namespace quorvane::shell::gtk
