#pragma once
// The proxy choice of every request, made from the environment the same way on each target:
// HTTPS_PROXY for https addresses, HTTP_PROXY for http ones, ALL_PROXY for both, each in upper
// or lower case (upper case first), and NO_PROXY to go around them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_url.hpp"

namespace quorvane::update {

struct Proxy {
  std::string scheme;  // "http", "https", "socks4", "socks4a", "socks5", "socks5h"
  std::string host;    // an IPv6 address keeps its brackets
  std::uint16_t port = 0;
  std::string username;  // percent-decoded
  std::string password;  // percent-decoded

  // scheme://host:port, without credentials.
  std::string address() const;
};

using Environment = std::function<std::optional<std::string>(const char*)>;

// The proxy to use for `url`, or nothing for a direct connection. A proxy variable that cannot be
// read as a proxy address is ignored, as if unset.
std::optional<Proxy> proxy_for(const Url& url, const Environment& environment);

// Whether NO_PROXY's list (commas, optional blanks) exempts `host`: "*" exempts every host; a
// name exempts itself and its subdomains (a leading "." or "*." changes nothing); an IP address or
// CIDR block exempts the addresses it covers.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

}  // namespace quorvane::update
