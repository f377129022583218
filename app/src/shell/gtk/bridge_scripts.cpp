#include "shell/gtk/bridge_scripts.hpp"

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
  window.addEventListener('quorvane:request', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    handler.postMessage(text).then((reply) => { if (typeof reply === 'string') deliver(reply); }, () => {});
  });
  Object.defineProperty(globalThis, '__quorvaneDeliver', { value: deliver });
})();)js";
}

std::string_view deliver_function() { return "__quorvaneDeliver(text);"; }

}  // namespace quorvane::shell::gtk
