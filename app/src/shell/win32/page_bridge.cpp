#include "shell/win32/page_bridge.hpp"

#include <algorithm>
#include <cctype>

namespace quorvane::shell::win32 {
namespace {

bool on_local_origin(std::string_view url) {
  if (!url.starts_with(local_origin_base)) return false;
  std::string_view rest = url.substr(local_origin_base.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

std::string transport_expression() {
  return R"js((function () {
  var webview = window.chrome && window.chrome.webview;
  var reachable = window === window.top && !!webview && typeof webview.postMessage === "function";
  var post = reachable ? webview.postMessage.bind(webview) : null;
  var transport = {
    reachable: reachable,
    send: function (text) {
      if (!post) throw new Error("the host cannot be reached from this frame");
      post(String(text));
    },
    receive: null
  };
  if (reachable) {
    webview.addEventListener("message", function (event) {
      if (typeof event.data === "string" && typeof transport.receive === "function") transport.receive(event.data);
    });
  }
  return transport;
})())js";
}

access::Origin classify_source(std::string_view source) {
  if (on_local_origin(source)) return access::LocalOrigin{};
  return access::RemoteOrigin{std::string(source)};
}

std::string local_path(std::string_view uri) {
  if (!on_local_origin(uri)) return "/";
  std::string_view rest = uri.substr(local_origin_base.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return "/";
  return std::string(rest);
}

bool opens_in_browser(std::string_view url) {
  const auto starts_with = [url](std::string_view prefix) {
    if (url.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  if (!starts_with("http://") && !starts_with("https://")) return false;
  return std::ranges::all_of(url, [](char c) { return c > 0x20 && c < 0x7f && c != '"'; });
}

}  // namespace quorvane::shell::win32
