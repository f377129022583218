#pragma once
// Remote address patterns of the rules, in URL Pattern constructor-string syntax. Only the forms
// the rules use are accepted: "<scheme>://<host>" and "<scheme>://*.<domain>", optionally with a
// path of "/". Port, path, query and fragment are not given, so they match anything.
#include <expected>
#include <string>
#include <string_view>

#include "access/url.hpp"

namespace quorvane::access {

class AddressPattern {
 public:
  static std::expected<AddressPattern, std::string> parse(std::string_view pattern);

  // "*.<domain>" takes any non-empty subdomain at any depth, never the bare domain; IP-literal
  // hosts never match.
  bool matches(const Url& url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;    // the exact host, or the domain after "*."
  std::string suffix_;  // "." + domain for a wildcard pattern, else empty
};

// Glob match over the whole label: "*" is any run of characters, "?" one character; nothing else
// is special.
bool glob_match(std::string_view pattern, std::string_view label);

}  // namespace quorvane::access
