#pragma once
// Absolute URLs as the update client sends them: a strict reader of the forms it can request (and
// that a machine policy may name as the update endpoint).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvane {

struct Url {
  std::string scheme;    // lower case
  std::string userinfo;  // as written, without "@"; empty when absent
  std::string host;      // lower case; an IPv6 address keeps its brackets
  std::uint16_t port = 0;  // the explicit port, or the scheme's default
  bool explicit_port = false;
  std::string target;    // path and query, starting with "/", percent-encoded where needed

  bool is_special() const { return scheme == "http" || scheme == "https"; }
  std::string host_without_brackets() const;
  // The URL as sent: scheme, authority and target, without the fragment.
  std::string text() const;
};

// Reads an absolute http or https URL. Other schemes fail: the client speaks nothing else.
std::expected<Url, std::string> parse_url(std::string_view text);

// Whether the text is an absolute URL of any scheme ("scheme:" followed by something).
bool is_absolute_url(std::string_view text);

}  // namespace quorvane
