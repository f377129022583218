/*
 * Turns permission definitions and capabilities into the allowed and denied tables that check
 * reads. For each capability, resolve builds its origin entries, has Expander flatten the grants
 * into single permissions, and then appends the entries under every command those permissions
 * name. Errors come back as text and stop the whole resolve, so a partly filled table is not
 * handed out. The remaining methods read the finished tables.
 */
#include "access/access.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace quorvane::access {
namespace {

// Looks identifiers up by name and flattens nested sets. It keeps a reference to the definitions
// and hands out pointers into them, so they must stay in place while it is in use.
class Expander {
 public:
  explicit Expander(const Definitions& definitions) : definitions_(definitions) {}

  // Must run before expand, which knows only the names stored here. Permissions and sets share one
  // name space, so a set can't reuse a permission's identifier.
  std::expected<void, std::string> index() {
    for (std::size_t i = 0; i < definitions_.permissions.size(); ++i)
      if (!names_.emplace(definitions_.permissions[i].identifier, Name{false, i}).second)
        return std::unexpected("permission defined twice: " + definitions_.permissions[i].identifier);
    for (std::size_t i = 0; i < definitions_.sets.size(); ++i)
      if (!names_.emplace(definitions_.sets[i].identifier, Name{true, i}).second)
        return std::unexpected("permission set clashes with another name: " + definitions_.sets[i].identifier);
    return {};
  }

  // Appends the permissions that `identifier` stands for, depth first, each at most once.
  std::expected<void, std::string> expand(const std::string& identifier, std::vector<const Permission*>& out,
                                          std::set<std::string>& seen, std::vector<std::string>& path) const {
    const auto found = names_.find(identifier);
    if (found == names_.end()) return std::unexpected("unknown permission: " + identifier);
    if (!found->second.is_set) {
      // A permission reached again through another set or grant is skipped without an error.
      if (seen.insert(identifier).second) out.push_back(&definitions_.permissions[found->second.index]);
      return {};
    }
    // path holds only the sets now being expanded, so a set that two others include is fine, while
    // A in B in A is a cycle.
    if (std::find(path.begin(), path.end(), identifier) != path.end())
      return std::unexpected("permission set includes itself: " + identifier);
    path.push_back(identifier);
    for (const auto& member : definitions_.sets[found->second.index].members)
      if (auto r = expand(member, out, seen, path); !r) return r;
    path.pop_back();
    return {};
  }

 private:
  struct Name {
    bool is_set;
    std::size_t index;
  };
  const Definitions& definitions_;
  std::unordered_map<std::string, Name> names_;
};

}  // namespace

std::expected<Rules, std::string> Rules::resolve(Definitions definitions,
                                                 const std::vector<Capability>& capabilities) {
  Rules rules;
  // The definitions move into their final place before Expander takes its reference to them.
  rules.definitions_ = std::move(definitions);
  Expander expander(rules.definitions_);
  if (auto r = expander.index(); !r) return std::unexpected(r.error());

  for (const auto& capability : capabilities) {
    std::vector<Resolved> entries;
    const auto entry = [&](bool local, std::string pattern) {
      return Entry{local, std::move(pattern), capability.windows, capability.webviews};
    };
    if (capability.local) entries.push_back({entry(true, ""), std::nullopt});
    for (const auto& text : capability.remote) {
      auto pattern = AddressPattern::parse(text);
      if (!pattern) return std::unexpected("capability " + capability.identifier + ": " + pattern.error());
      // The pattern is kept twice: as text in the entry that callers get back, and parsed for
      // matching.
      entries.push_back({entry(false, text), std::move(*pattern)});
    }

    std::vector<const Permission*> permissions;
    // Shared by all grants of this capability, so overlapping grants yield each permission once;
    // the next capability starts afresh.
    std::set<std::string> seen;
    std::vector<std::string> path;
    for (const auto& grant : capability.grants)
      if (auto r = expander.expand(grant, permissions, seen, path); !r)
        return std::unexpected("capability " + capability.identifier + ": " + r.error());

    // A command granted twice within one capability still gets that capability's entries once.
    std::set<std::string> allowed_here, denied_here;
    const auto add = [&](Table& table, std::set<std::string>& done, const std::string& command)
        -> std::expected<void, std::string> {
      if (command.empty()) return std::unexpected("capability " + capability.identifier + ": empty command name");
      if (!done.insert(command).second) return {};
      // The name is created even if the capability has no origin; the command is then listed by
      // commands() but admits nobody. With the built-in capabilities, "plugin:window|title"
      // collects four entries: one from "local" and three from "hosted-app".
      auto& list = table[command];
      list.insert(list.end(), entries.begin(), entries.end());
      return {};
    };
    for (const auto* permission : permissions) {
      for (const auto& command : permission->allow)
        if (auto r = add(rules.allowed_, allowed_here, command); !r) return std::unexpected(r.error());
      for (const auto& command : permission->deny)
        if (auto r = add(rules.denied_, denied_here, command); !r) return std::unexpected(r.error());
    }
  }
  return rules;
}

std::vector<std::string> Rules::commands() const {
  // The table is an ordered map, so the names come out sorted.
  std::vector<std::string> names;
  for (const auto& [name, _] : allowed_) names.push_back(name);
  return names;
}

std::vector<std::string> Rules::denied_commands() const {
  std::vector<std::string> names;
  for (const auto& [name, _] : denied_) names.push_back(name);
  return names;
}

std::vector<Entry> Rules::entries(std::string_view command) const {
  // An unknown command gives an empty list. Only the allowed table is read.
  std::vector<Entry> out;
  if (const auto found = allowed_.find(command); found != allowed_.end())
    for (const auto& r : found->second) out.push_back(r.entry);
  return out;
}

// Fails when a host does not form a valid pattern, for instance one with upper-case letters.
std::expected<Rules, std::string> built_in_rules(std::string_view app_host, std::string_view vendor_domain) {
  return Rules::resolve(built_in_definitions(), built_in_capabilities(app_host, vendor_domain));
}

}  // namespace quorvane::access
