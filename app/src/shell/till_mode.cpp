#include "shell/till_mode.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace quorvane::shell {
namespace {

std::string_view scheme_of(std::string_view address) {
  const auto colon = address.find(':');
  return colon == std::string_view::npos ? std::string_view{} : address.substr(0, colon);
}

// "scheme://authority" of an address, lower case, without user information or a default port;
// empty when it has no authority.
std::string origin_of(std::string_view address) {
  const auto start = address.find("://");
  if (start == std::string_view::npos) return {};
  const auto scheme = ascii_lowercase(address.substr(0, start));
  auto authority = address.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string host = ascii_lowercase(authority);
  if ((scheme == "https" && host.ends_with(":443")) || (scheme == "http" && host.ends_with(":80")))
    host.erase(host.rfind(':'));
  return host.empty() ? std::string{} : scheme + "://" + host;
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == ':' || c == '[' || c == ']';
}

}  // namespace

bool till_site_allowed(const TillRules& rules, std::string_view address) {
  if (!rules.local_origin.empty() && address.starts_with(rules.local_origin)) return true;
  if (rules.home.owns(address)) return true;
  const auto origin = origin_of(address);
  return !origin.empty() && std::ranges::find(rules.settings.allowed_sites, origin) != rules.settings.allowed_sites.end();
}

TopNavigation judge_top_navigation(const TillRules& rules, std::string_view address) {
  const auto scheme = ascii_lowercase(scheme_of(address));
  // A file dropped or typed never replaces the shop, in any mode.
  if (scheme == "file") return TopNavigation::refuse;
  if (!rules.settings.on) return TopNavigation::allow;
  if (scheme == "data" || scheme == "javascript" || scheme == "blob") return TopNavigation::refuse;
  if (address == "about:blank") return TopNavigation::allow;
  return till_site_allowed(rules, address) ? TopNavigation::allow : TopNavigation::block;
}

std::string blocked_page_address(std::string_view local_origin, std::string_view address) {
  auto origin = origin_of(address);
  std::string host = origin.empty() ? std::string{} : origin.substr(origin.find("://") + 3);
  if (!std::ranges::all_of(host, host_char)) host.clear();
  return std::string(local_origin) + std::string(blocked_page) + host;
}

std::optional<std::string> blocked_host(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  if (!path.starts_with(blocked_page)) return std::nullopt;
  const auto host = path.substr(blocked_page.size());
  if (host.empty() || host.size() > 255 || !std::ranges::all_of(host, host_char)) return std::nullopt;
  return std::string(host);
}

bool till_swallows_key(const KeyChord& chord) {
  const auto& k = chord.key;
  if (k == "F12" || k == "F7") return true;
  if (chord.ctrl && chord.shift && (k == "I" || k == "J" || k == "C")) return true;
  constexpr std::array zoom{"Plus", "Minus", "Equal", "0"};
  if (chord.ctrl && std::ranges::find(zoom, k) != zoom.end()) return true;
  if (chord.alt && (k == "Left" || k == "Right" || k == "Home")) return true;
  // The keys of a keyboard's own back and forward buttons.
  return k == "Back" || k == "Forward";
}

}  // namespace quorvane::shell
