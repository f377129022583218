#pragma once
// The global page API, window.quorvane, as the script a backend adds to every page of a window at
// document start, before any script of the page runs.
//
// Transport contract. The script is a function of a `transport` object that the backend supplies
// as a JavaScript expression:
//   - transport.send(text): sends one request text to the host;
//   - transport.reachable: optional; false (e.g. in a sub-frame) makes every call reject at once
//     with "Command <name> not allowed by ACL", as does a missing transport or send function;
//   - the page API sets transport.receive = function (text) {...}; the backend calls
//     transport.receive(text) with every reply and event text for this page.
// Every message is one JSON text, read with JSON.parse (never evaluated):
//   request  {"id": <integer>, "cmd": "<full command name>", "args": <JSON value>}
//            {"id": <integer>, "cmd": "<full command name>", "bytes": "<standard Base64>"}
//   reply    {"id": <integer>, "ok": true, "value": <JSON value>}
//            {"id": <integer>, "ok": false, "error": "<error text>"}
//   event    {"event": "<name>", "payload": <JSON value>, "listener": <listener id>}
// Ids are unique per page. "plugin:event|listen" and "plugin:event|unlisten" take
// {"event": name, "listener": id}; "plugin:event|emit" takes {"event": name, "payload": value};
// "plugin:event|emit_to" takes {"target": window label, "event": name, "payload": value}. Window
// operations act on the calling window and take {}.
// Replies to unknown ids and texts that are not such messages are ignored.
#include <string>
#include <string_view>

namespace quorvane::page_api {

// The page-API script followed by the update member, wrapped around `transport_js`, a JavaScript
// expression that yields the transport object (if it throws, the page sees an unreachable host).
std::string script(std::string_view transport_js);

}  // namespace quorvane::page_api
