#pragma once
// The parts of a page address that the access check needs, read the way a WHATWG URL parser reads
// them, so that the host we judge is the host the web view actually loaded the page from.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::access {

enum class HostKind {
  none,    // no authority at all (data:, about:, javascript:, blob:, mailto:, ...)
  domain,  // a special-scheme host name: lower-cased ASCII, percent-decoded
  ipv4,    // a host that ends in a number: an IPv4 address (or invalid), never a domain
  ipv6,    // a bracketed literal
  opaque,  // the host of a non-special scheme, taken as written
};

struct Url {
  std::string scheme;  // lower case, without ":"
  HostKind host_kind = HostKind::none;
  std::string host;
  std::optional<std::uint16_t> port;  // absent when not given or the scheme's default
};

// Reads scheme, userinfo, host and port of an absolute address; the path, query and fragment are
// not looked at. Fails rather than guess: non-ASCII hosts (which would need IDNA mapping), hosts
// with forbidden code points, bad ports and relative addresses are refused.
std::expected<Url, std::string> parse_url(std::string_view input);

}  // namespace quorvane::access
