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
  var code = "";
  var transport = {
    reachable: reachable,
    send: function (text) {
      if (!post) throw new Error("the host cannot be reached from this frame");
      post(code + "\u0001" + String(text));
    },
    receive: null
  };
  if (reachable) {
    var bytes = new Uint8Array(16);
    window.crypto.getRandomValues(bytes);
    for (var i = 0; i < bytes.length; ++i) code += (bytes[i] + 256).toString(16).slice(1);
    post("\u0001" + code);
    window.addEventListener("pageshow", function (event) {
      if (event.persisted) post("\u0001" + code);
    });
    webview.addEventListener("message", function (event) {
      if (typeof event.data === "string" && typeof transport.receive === "function") transport.receive(event.data);
    });
  }
  return transport;
})())js";
}

std::optional<PostedMessage> read_posted(std::string_view posted) {
  constexpr char mark = '\x01';
  const auto valid_code = [](std::string_view code) {
    return code.size() == 32 && std::ranges::all_of(code, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  };
  if (!posted.empty() && posted.front() == mark) {
    const auto code = posted.substr(1);
    if (!valid_code(code)) return std::nullopt;
    return PostedMessage{true, std::string(code), {}};
  }
  const auto at = posted.find(mark);
  if (at == std::string_view::npos || !valid_code(posted.substr(0, at))) return std::nullopt;
  return PostedMessage{false, std::string(posted.substr(0, at)), std::string(posted.substr(at + 1))};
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
