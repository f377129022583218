#include "shell/gtk/bridge_scripts.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <utility>

#include "common/fatal.hpp"

namespace quorvane::shell::gtk {

// The DOM functions are taken before any page script runs, so a page that replaces them later
// cannot redirect its own calls. Only the top frame is connected; a sub-frame's page API answers
// every call with the refusal at once.
std::string_view transport_script() {
  return R"js((() => {
  const target = window;
  let top = false;
  try { top = target.top === target; } catch (e) { top = false; }
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent;
  const transport = {
    reachable: top,
    receive: null,
    send(text) { dispatch.call(target, new Custom('quorvane:request', { detail: String(text) })); },
  };
  if (top) {
    listen.call(target, 'quorvane:reply', (event) => {
      const text = event.detail;
      if (typeof text === 'string' && typeof transport.receive === 'function') transport.receive(text);
    });
  }
  return transport;
})())js";
}

std::string_view bridge_script() {
  return R"js((() => {
  const handler = window.webkit.messageHandlers.quorvane;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const deliver = (text) => { dispatch.call(window, new Custom('quorvane:reply', { detail: text })); };
  let token = null;
  let waiting = [];
  const post = (text) => {
    handler.postMessage(token + ':' + text).then((reply) => { if (typeof reply === 'string') deliver(reply); },
                                                 () => {});
  };
  window.addEventListener('quorvane:request', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    if (token === null) waiting.push(text); else post(text);
  });
  // A page restored from the back/forward cache commits again and gets a new token, maybe after
  // its own pageshow listeners have already called: those calls wait for it, unless it came first.
  let fresh = false;
  window.addEventListener('pagehide', () => { fresh = false; });
  window.addEventListener('pageshow', (event) => { if (event.persisted && !fresh) token = null; });
  const receiveToken = (value) => {
    if (typeof value !== 'string') return;
    token = value;
    fresh = true;
    const queued = waiting;
    waiting = [];
    queued.forEach(post);
  };
  Object.defineProperty(globalThis, '__quorvaneDeliver', { value: deliver });
  Object.defineProperty(globalThis, '__quorvaneToken', { value: receiveToken });
})();)js";
}

std::string_view deliver_function() { return "__quorvaneDeliver(text);"; }

std::string_view token_function() { return "__quorvaneToken(token);"; }

std::string new_bridge_token() {
  std::array<unsigned char, bridge_token_length / 2> bits{};
  std::size_t filled = 0;
  while (filled < bits.size()) {
    const ssize_t got = getrandom(bits.data() + filled, bits.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) fatal("the system's random source cannot be read");
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bits) {
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

std::optional<std::string_view> message_with_token(std::string_view text, std::string_view token) {
  if (token.size() != bridge_token_length || text.size() <= token.size() || !text.starts_with(token) ||
      text[token.size()] != ':')
    return std::nullopt;
  return text.substr(token.size() + 1);
}

void BridgeTokens::committed(std::string token, std::string address) {
  token_ = std::move(token);
  address_ = std::move(address);
}

void BridgeTokens::retire() {
  token_.clear();
  address_.clear();
}

BridgeTokens::Judged BridgeTokens::judge(std::string_view text) const {
  if (auto message = message_with_token(text, token_)) return {true, address_, message};
  const bool token_form = text.size() > bridge_token_length && text[bridge_token_length] == ':' &&
                          text.substr(0, bridge_token_length).find_first_not_of("0123456789abcdef") == std::string_view::npos;
  if (!token_form) return {};
  return {false, {}, text.substr(bridge_token_length + 1)};
}

}  // namespace quorvane::shell::gtk
