#pragma once
// Which pages may call which commands: the resolved rule table and the check over it.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane::access {

// The calling page's origin, as the web view engine reports it (never as the page claims it).
struct LocalOrigin {};
struct RemoteOrigin {
  std::string url;  // the calling document's full address, as the engine serialises it
};
using Origin = std::variant<LocalOrigin, RemoteOrigin>;

// One entry of the resolved table: one origin (local, or one remote address pattern) and the
// window and web-view label globs of the capability it came from.
struct Entry {
  bool local = false;
  std::string remote_pattern;                 // empty for a local entry
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
};

class Rules;  // the resolved allowed and denied tables, built from the embedded rule records

// The rules carried by this build, for the given app host and vendor domain.
const Rules& built_in_rules(std::string_view app_host, std::string_view vendor_domain);

// The admitted entries, or nothing when the call is refused.
std::optional<std::vector<Entry>> check(const Rules& rules, std::string_view command, std::string_view window_label,
                                        std::string_view webview_label, const Origin& origin);

// "Command <name> not allowed by ACL".
std::string refusal_text(std::string_view command);

}  // namespace quorvane::access
