#include "common/http_url.hpp"

#include <algorithm>
#include <charconv>

#include "common/ascii.hpp"

namespace quorvane {
namespace {

bool is_c0_or_space(unsigned char c) { return c <= 0x20 || c == 0x7f; }

// Reads "scheme:" and returns the scheme, or nothing.
std::string_view scheme_of(std::string_view text) {
  if (text.empty() || !is_ascii_alpha(text.front())) return {};
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return text.substr(0, i);
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

void append_encoded(std::string& out, std::string_view part, bool query) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char ch : part) {
    const auto c = static_cast<unsigned char>(ch);
    const bool encode = c > 0x7e || c == ' ' || c == '"' || c == '<' || c == '>' ||
                        (!query && (c == '`' || c == '{' || c == '}')) || (query && c == '\'');
    if (encode) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
}

bool valid_reg_name(std::string_view host) {
  if (host.empty()) return false;
  return std::ranges::all_of(host, [](char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_';
  });
}

bool valid_ipv6(std::string_view inside) {
  return !inside.empty() && std::ranges::all_of(inside, [](char c) {
    return is_ascii_digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') || c == ':' || c == '.';
  }) && inside.find(':') != std::string_view::npos;
}

}  // namespace

std::string Url::host_without_brackets() const {
  if (host.size() >= 2 && host.front() == '[') return host.substr(1, host.size() - 2);
  return host;
}

std::string Url::text() const {
  std::string out = scheme + "://";
  if (!userinfo.empty()) out += userinfo + '@';
  out += host;
  if (explicit_port) out += ':' + std::to_string(port);
  return out + target;
}

bool is_absolute_url(std::string_view text) {
  if (text.empty() || is_c0_or_space(static_cast<unsigned char>(text.front())) ||
      is_c0_or_space(static_cast<unsigned char>(text.back())))
    return false;
  const auto scheme = scheme_of(text);
  if (scheme.empty()) return false;
  std::string s(scheme);
  std::ranges::transform(s, s.begin(), ascii_lower);
  if (s == "http" || s == "https") return parse_url(text).has_value();
  return true;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' '; }))
    return std::unexpected("the address holds white space or a control character");
  const auto scheme = scheme_of(text);
  if (scheme.empty()) return std::unexpected("the address has no scheme");
  Url url;
  url.scheme.resize(scheme.size());
  std::ranges::transform(scheme, url.scheme.begin(), ascii_lower);
  if (!url.is_special()) return std::unexpected("the address's scheme is neither http nor https");
  std::string_view rest = text.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return std::unexpected("the address has no host");
  rest.remove_prefix(2);

  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || !valid_ipv6(authority.substr(1, close - 1)))
      return std::unexpected("the address has a malformed IPv6 host");
    host = authority.substr(0, close + 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("the address has a malformed host");
      port = after.substr(1);
    }
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!valid_reg_name(host)) return std::unexpected("the address has a malformed host");
  } else if (!valid_reg_name(host)) {
    return std::unexpected("the address has a malformed host");
  }
  url.host.resize(host.size());
  std::ranges::transform(host, url.host.begin(), ascii_lower);
  if (url.host.find_first_not_of('.') == std::string::npos) return std::unexpected("the address has an empty host");

  url.port = url.scheme == "https" ? 443 : 80;
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value > 65535 || !is_ascii_digit(port.front()))
      return std::unexpected("the address has a malformed port");
    if (value != url.port) {
      url.port = static_cast<std::uint16_t>(value);
      url.explicit_port = true;
    }
  }

  const auto fragment = rest.find('#');
  rest = rest.substr(0, fragment);
  const auto query = rest.find('?');
  const auto path = rest.substr(0, query);
  if (path.empty()) url.target = "/";
  append_encoded(url.target, path, false);
  if (query != std::string_view::npos) {
    url.target += '?';
    append_encoded(url.target, rest.substr(query + 1), true);
  }
  return url;
}

}  // namespace quorvane
