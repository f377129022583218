#include "access/url.hpp"

#include <algorithm>
#include <array>

#include "common/ascii.hpp"

namespace quorvane::access {
namespace {

bool is_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

struct Special {
  std::string_view scheme;
  std::uint16_t default_port;
};
constexpr std::array<Special, 5> special_schemes{{
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}}};

const Special* special(std::string_view scheme) {
  for (const auto& s : special_schemes)
    if (s.scheme == scheme) return &s;
  return nullptr;
}

// WHATWG trims leading and trailing C0 controls and spaces, then drops every tab and newline.
// Most addresses need neither, so the copy is made only when something must go.
std::string_view clean(std::string_view input, std::string& storage) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  auto is_tab_or_newline = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
  if (std::none_of(input.begin(), input.end(), is_tab_or_newline)) return input;
  storage.reserve(input.size());
  for (char c : input)
    if (!is_tab_or_newline(c)) storage.push_back(c);
  return storage;
}

// The authority ends at the first "/", "?" or "#", and for special schemes also at "\\".
std::string_view authority_of(std::string_view text, bool special_scheme) {
  const auto end = std::find_if(text.begin(), text.end(), [&](char c) {
    return c == '/' || c == '?' || c == '#' || (special_scheme && c == '\\');
  });
  return text.substr(0, static_cast<std::size_t>(end - text.begin()));
}

bool forbidden_in_domain(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_in_opaque_host(unsigned char c) {
  if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ') return true;
  switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A host "ends in a number" when its last label (ignoring one trailing dot) is decimal or 0x-hex:
// the URL parser then reads the whole host as an IPv4 address.
bool ends_in_number(std::string_view host) {
  if (host.ends_with('.')) {
    host.remove_suffix(1);
    if (host.empty()) return false;
  }
  const auto dot = host.rfind('.');
  const auto last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::all_of(last.begin() + 2, last.end(), is_hex);
}

std::string percent_decode(std::string_view raw) {
  if (raw.find('%') == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && is_hex(raw[i + 1]) && is_hex(raw[i + 2])) {
      out.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
      i += 2;
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

std::expected<std::string, std::string> decode_domain(std::string_view raw) {
  std::string host = percent_decode(raw);
  for (char& c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return std::unexpected("non-ASCII host");
    if (forbidden_in_domain(u)) return std::unexpected("forbidden code point in host");
    c = ascii_lower(c);
  }
  return host;
}

bool plausible_ipv6(std::string_view inside) {
  return !inside.empty() && std::all_of(inside.begin(), inside.end(), [](char c) {
    return is_hex(c) || c == ':' || c == '.';
  });
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view input) {
  std::string storage;
  std::string_view rest = clean(input, storage);

  if (rest.empty() || !is_ascii_alpha(rest.front())) return std::unexpected("no scheme");
  std::size_t colon = 1;
  while (colon < rest.size() &&
         (is_ascii_alpha(rest[colon]) || is_ascii_digit(rest[colon]) || rest[colon] == '+' || rest[colon] == '-' ||
          rest[colon] == '.'))
    ++colon;
  if (colon >= rest.size() || rest[colon] != ':') return std::unexpected("no scheme");

  Url url;
  url.scheme.reserve(colon);
  for (char c : rest.substr(0, colon)) url.scheme.push_back(ascii_lower(c));
  rest.remove_prefix(colon + 1);

  const Special* spec = special(url.scheme);
  std::string_view authority;
  if (spec) {
    // Special schemes take any run of slashes and backslashes before the authority.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    authority = authority_of(rest, true);
  } else if (url.scheme != "file" && rest.starts_with("//")) {
    rest.remove_prefix(2);
    authority = authority_of(rest, false);
  } else {
    return url;  // no host: file:, data:, about:, blob:, javascript:, ...
  }

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("unclosed IPv6 literal");
    host = authority.substr(0, close + 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("text after IPv6 literal");
      port = after.substr(1);
      has_port = true;
    }
  } else if (const auto c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
    has_port = true;
  }

  if (has_port && !port.empty()) {
    if (!std::all_of(port.begin(), port.end(), is_ascii_digit)) return std::unexpected("invalid port");
    std::uint32_t value = 0;
    for (char c : port) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return std::unexpected("port out of range");
    }
    if (!spec || value != spec->default_port) url.port = static_cast<std::uint16_t>(value);
  }

  if (host.empty()) {
    if (spec) return std::unexpected("empty host");
    url.host_kind = HostKind::opaque;
    return url;
  }
  if (host.front() == '[') {
    const auto inside = host.substr(1, host.size() - 2);
    if (!plausible_ipv6(inside)) return std::unexpected("invalid IPv6 literal");
    url.host_kind = HostKind::ipv6;
    url.host.reserve(host.size());
    for (char c : host) url.host.push_back(ascii_lower(c));
    return url;
  }
  if (!spec) {
    for (char c : host)
      if (forbidden_in_opaque_host(static_cast<unsigned char>(c))) return std::unexpected("forbidden code point in host");
    url.host_kind = HostKind::opaque;
    url.host = host;
    return url;
  }

  auto domain = decode_domain(host);
  if (!domain) return std::unexpected(domain.error());
  url.host = std::move(*domain);
  url.host_kind = ends_in_number(url.host) ? HostKind::ipv4 : HostKind::domain;
  return url;
}

}  // namespace quorvane::access
