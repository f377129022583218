#include "shell/win32/page_bridge.hpp"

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

std::string origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto authority_end = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, authority_end));
}

}  // namespace quorvane::shell::win32
