#include "update/client/version.hpp"

#include <algorithm>
#include <charconv>

#include "common/ascii.hpp"

namespace quorvane::update {
namespace {


bool all_digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_ascii_digit); }

bool is_identifier_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
  if (!all_digits(s)) return std::unexpected(std::string(what) + " is not a number");
  if (s.size() > 1 && s.front() == '0') return std::unexpected(std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::unexpected(std::string(what) + " is too large");
  return value;
}

std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  while (true) {
    const auto dot = s.find('.');
    const auto id = s.substr(0, dot);
    if (id.empty()) return std::unexpected("an empty identifier");
    if (!std::ranges::all_of(id, is_identifier_char)) return std::unexpected("an identifier with a character outside [0-9A-Za-z-]");
    if (pre_release && all_digits(id) && id.size() > 1 && id.front() == '0')
      return std::unexpected("a numeric pre-release identifier with a leading zero");
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

// Digit strings of any length compare as numbers; equal values with more leading zeros rank higher
// so that the order stays total.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
  };
  const auto sa = strip(a), sb = strip(b);
  if (sa.size() != sb.size()) return sa.size() <=> sb.size();
  if (const auto c = sa.compare(sb); c != 0) return c <=> 0;
  return a.size() <=> b.size();
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) return compare_numeric(a, b);
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (const auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::string Version::text() const {
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre_release.empty()) out += '-' + join(pre_release);
  if (!build.empty()) out += '+' + join(build);
  return out;
}

std::expected<Version, std::string> parse_version(std::string_view text) {
  const auto fail = [&](std::string_view why) {
    return std::unexpected("\"" + std::string(text) + "\" is not a semantic version: " + std::string(why));
  };
  std::string_view rest = text;
  std::string_view build_text, pre_text;
  bool has_build = false, has_pre = false;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre_text = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  Version v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail("it needs exactly major.minor.patch");
    auto number = parse_number(rest.substr(0, dot), names[i]);
    if (!number) return fail(number.error());
    *parts[i] = *number;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  if (has_pre) {
    auto ids = parse_identifiers(pre_text, true);
    if (!ids) return fail("pre-release has " + ids.error());
    v.pre_release = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build_text, false);
    if (!ids) return fail("build metadata has " + ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (const auto c = a.major <=> b.major; c != 0) return c;
  if (const auto c = a.minor <=> b.minor; c != 0) return c;
  if (const auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (const auto c = compare_lists(a.pre_release, b.pre_release); c != 0) return c;
  return compare_lists(a.build, b.build);
}

}  // namespace quorvane::update
