#pragma once
// Which pages may call which commands: the rule records, the table resolved from them, and the
// check that the window shell runs for every page call before anything else happens.
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "access/address_pattern.hpp"

namespace quorvane::access {

// The calling page's origin, as the web view engine reports it (never as the page claims it).
struct LocalOrigin {};
struct RemoteOrigin {
  std::string url;  // the calling document's full address, as the engine serialises it
};
using Origin = std::variant<LocalOrigin, RemoteOrigin>;

// Local when `page_address` has the scheme, host and port of the shell's local origin (for
// example "http://quorvane.localhost/"); remote with the address otherwise. Compares parsed parts,
// so "http://quorvane.localhost.evil.test/" is remote.
Origin origin_of(std::string_view page_address, std::string_view local_origin);

// The origin as one text, "scheme://host[:port]" for a remote page ("local" for the local page),
// under which a page's own stored data is kept apart from other origins'.
std::string origin_name(const Origin& origin);

// Whether two page addresses, as the engine reports them, belong to one origin: the same scheme,
// host and port; an address without a host (data:, about:) or one that cannot be read only
// matches itself.
bool same_origin(std::string_view a, std::string_view b);

// One entry of the resolved table: one origin (local, or one remote address pattern) and the
// window and web-view label globs of the capability it came from.
struct Entry {
  bool local = false;
  std::string remote_pattern;  // empty for a local entry
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  bool operator==(const Entry&) const = default;
};

// A named grant: full command names that it allows and denies.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// A named list of permissions and other sets.
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> members;
};

struct Definitions {
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
};

// One rule record: where it applies and what it grants (permission or set identifiers).
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // window label globs
  std::vector<std::string> webviews;  // web-view label globs
  bool local = false;                 // applies to pages on the local origin
  std::vector<std::string> remote;    // address patterns; none means no remote page
  std::vector<std::string> grants;
};

// The resolved allowed and denied tables: for each full command name, the entries that grant (or
// deny) it, in capability order and, within a capability, local first, then each remote pattern.
class Rules {
 public:
  // Fails on an unknown or ambiguous identifier, a cycle of sets or an unsupported pattern.
  static std::expected<Rules, std::string> resolve(Definitions definitions,
                                                   const std::vector<Capability>& capabilities);

  std::vector<std::string> commands() const;  // the allowed table's names, sorted
  std::vector<Entry> entries(std::string_view command) const;
  std::vector<std::string> denied_commands() const;
  const Definitions& definitions() const { return definitions_; }

 private:
  struct Resolved {
    Entry entry;
    std::optional<AddressPattern> pattern;  // for a remote entry
  };
  using Table = std::map<std::string, std::vector<Resolved>, std::less<>>;

  Table allowed_;
  Table denied_;
  Definitions definitions_;

  friend std::optional<std::vector<Entry>> check(const Rules&, std::string_view, std::string_view,
                                                 std::string_view, const Origin&);
  friend bool admits_any(const Rules&, std::string_view, std::string_view, const Origin&);
};

// The permission definitions of every page-API area, the update client and the program.
Definitions built_in_definitions();
// The program's two capabilities: the local page, and the hosted application over https.
std::vector<Capability> built_in_capabilities(std::string_view app_host, std::string_view vendor_domain);
// The rules carried by this build, resolved for the given app host and vendor domain.
std::expected<Rules, std::string> built_in_rules(std::string_view app_host, std::string_view vendor_domain);

// The admitted entries, or nothing when the call is refused.
std::optional<std::vector<Entry>> check(const Rules& rules, std::string_view command, std::string_view window_label,
                                        std::string_view webview_label, const Origin& origin);

// True when some capability allows at least one command to a page of this origin in this window
// or web view; a page for which it is false can be refused before its message is read.
bool admits_any(const Rules& rules, std::string_view window_label, std::string_view webview_label,
                const Origin& origin);

// "Command <name> not allowed by ACL": the answer to every refused call.
std::string refusal_text(std::string_view command);

}  // namespace quorvane::access
