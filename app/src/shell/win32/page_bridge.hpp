#pragma once
// What the WebView2 backend adds to pages and how it reads the engine's addresses. Plain
// functions over text, so they are tested without a web view.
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

// The origin of a message, from the address the engine reports for its sender.
access::Origin classify_source(std::string_view source);

// The path of a request on the local origin ("/index.html"), without query or fragment.
std::string local_path(std::string_view uri);

// Whether a page's request for a new window goes to the user's browser: http and https
// addresses only, and only as the engine writes them (printable ASCII without quotes, so
// nothing in it can leave its place on the browser's command line).
bool opens_in_browser(std::string_view url);

}  // namespace quorvane::shell::win32
