#pragma once
// What the WebView2 backend adds to pages and how it reads the engine's addresses. Plain
// functions over text, so they are tested without a web view.
#include <optional>
#include <string>
#include <string_view>

#include "access/access.hpp"

namespace quorvane::shell::win32 {

// The local origin: a virtual host whose requests the backend answers itself.
inline constexpr std::string_view local_origin_base = "http://quorvane.localhost";
inline constexpr std::wstring_view local_origin_filter = L"http://quorvane.localhost/*";

// A JavaScript expression yielding the page API's transport over chrome.webview. Only the top
// frame can reach the host; in a sub-frame the transport says it is unreachable.
std::string transport_expression();

// What the transport posts. WebView2 does not say which document sent a message, and one of the
// document just left may arrive after the next one began to load, even from the same origin. So
// each document draws a code of its own and names it once as it starts (and again when it comes
// back from the back/forward cache): "\x01<code>". Each call then carries it: "<code>\x01<text>".
// Nothing else is a message of the channel.
struct PostedMessage {
  bool hello = false;  // the document names its code; `text` is empty
  std::string code;
  std::string text;
};
std::optional<PostedMessage> read_posted(std::string_view posted);

// The origin of a message, from the address the engine reports for its sender.
access::Origin classify_source(std::string_view source);

// The path of a request on the local origin ("/index.html"), without query or fragment.
std::string local_path(std::string_view uri);

// Whether a page's request for a new window goes to the user's browser: http and https
// addresses only, and only as the engine writes them (printable ASCII without quotes, so
// nothing in it can leave its place on the browser's command line).
bool opens_in_browser(std::string_view url);

}  // namespace quorvane::shell::win32
