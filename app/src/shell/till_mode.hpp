#pragma once
// What till mode allows a window to do: which sites it may show, which top-level navigations are
// stopped, and which keys never reach the engine. Plain decisions over plain data; each backend
// carries them out with its engine's own settings and events.
#include <string>
#include <string_view>

#include "config/till_settings.hpp"
#include "shell/reconnect.hpp"

namespace quorvane::shell {

// The local page shown in place of a site outside the allowed ones; the host follows the path.
inline constexpr std::string_view blocked_page = "blocked/";

enum class TopNavigation {
  allow,
  refuse,  // stays where it is
  block,   // the "blocked" page instead
};

struct TillRules {
  config::TillSettings settings;
  Home home;
  std::string local_origin;  // "quorvane://localhost/"
};

// Whether `address` is a site the main window may show in till mode: the local origin, the
// application host and the vendor's subdomains over https, and the allowed origins.
bool till_site_allowed(const TillRules& rules, std::string_view address);

// What a window does about a top-level navigation to `address`. Outside till mode only file:
// addresses are refused; in it data: and javascript: are too, and foreign sites are blocked.
TopNavigation judge_top_navigation(const TillRules& rules, std::string_view address);

// The local address of the "blocked" page for `address`.
std::string blocked_page_address(std::string_view local_origin, std::string_view address);

// The host a request for the "blocked" page names (the path after the page's own), or nothing
// when the rest is not a host name.
std::optional<std::string> blocked_host(std::string_view path);

// A key as the backend read it: a key name ("F12", "I", "Plus", "Left"...) and its modifiers.
struct KeyChord {
  std::string_view key;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};

// Whether till mode keeps the key from the engine: developer tools, zoom, history and caret
// browsing keys. Everything else reaches the page as it would.
bool till_swallows_key(const KeyChord& chord);

}  // namespace quorvane::shell
