#include "access/access.hpp"

#include <algorithm>

namespace quorvane::access {
namespace {

bool labels_match(const Entry& entry, std::string_view window_label, std::string_view webview_label) {
  const auto any = [](const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, label); });
  };
  return any(entry.webview_patterns, webview_label) || any(entry.window_patterns, window_label);
}

// The remote address is parsed at most once per call, and only if some entry needs it.
class CallOrigin {
 public:
  explicit CallOrigin(const Origin& origin) : origin_(origin) {}

  bool matches(const Entry& entry, const std::optional<AddressPattern>& pattern) {
    if (entry.local) return std::holds_alternative<LocalOrigin>(origin_);
    const auto* remote = std::get_if<RemoteOrigin>(&origin_);
    if (!remote || !pattern) return false;
    if (!parsed_) parsed_ = parse_url(remote->url);
    return parsed_->has_value() && pattern->matches(**parsed_);
  }

 private:
  const Origin& origin_;
  std::optional<std::expected<Url, std::string>> parsed_;
};

}  // namespace

Origin origin_of(std::string_view page_address, std::string_view local_origin) {
  const auto page = parse_url(page_address);
  const auto local = parse_url(local_origin);
  if (page && local && page->scheme == local->scheme && page->host_kind == local->host_kind &&
      page->host == local->host && page->port == local->port)
    return LocalOrigin{};
  return RemoteOrigin{std::string(page_address)};
}

std::string origin_name(const Origin& origin) {
  const auto* remote = std::get_if<RemoteOrigin>(&origin);
  if (!remote) return "local";
  const auto url = parse_url(remote->url);
  if (!url || url->host_kind == HostKind::none) return remote->url;
  std::string out = url->scheme + "://" + url->host;
  if (url->port) out += ":" + std::to_string(*url->port);
  return out;
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto first = parse_url(a);
  const auto second = parse_url(b);
  if (!first || !second || first->host_kind == HostKind::none || second->host_kind == HostKind::none) return a == b;
  return first->scheme == second->scheme && first->host_kind == second->host_kind && first->host == second->host &&
         first->port == second->port;
}

std::optional<std::vector<Entry>> check(const Rules& rules, std::string_view command, std::string_view window_label,
                                        std::string_view webview_label, const Origin& origin) {
  CallOrigin call(origin);
  if (const auto denied = rules.denied_.find(command); denied != rules.denied_.end()) {
    for (const auto& r : denied->second)
      if (call.matches(r.entry, r.pattern)) return std::nullopt;
  }
  const auto allowed = rules.allowed_.find(command);
  if (allowed == rules.allowed_.end()) return std::nullopt;

  std::vector<Entry> admitted;
  for (const auto& r : allowed->second) {
    if (call.matches(r.entry, r.pattern) && labels_match(r.entry, window_label, webview_label))
      admitted.push_back(r.entry);
  }
  if (admitted.empty()) return std::nullopt;
  return admitted;
}

bool admits_any(const Rules& rules, std::string_view window_label, std::string_view webview_label,
                const Origin& origin) {
  CallOrigin call(origin);
  for (const auto& [command, entries] : rules.allowed_) {
    for (const auto& r : entries) {
      if (call.matches(r.entry, r.pattern) && labels_match(r.entry, window_label, webview_label)) return true;
    }
  }
  return false;
}

std::string refusal_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

}  // namespace quorvane::access
