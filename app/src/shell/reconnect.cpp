#include "shell/reconnect.hpp"

#include <algorithm>

namespace quorvane::shell {

bool means_offline(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::name_not_resolved:
    case LoadFailure::connection_refused:
    case LoadFailure::timed_out:
    case LoadFailure::connection_lost:
    case LoadFailure::tls:
    case LoadFailure::server_error:
    case LoadFailure::page_stopped:
      return true;
    case LoadFailure::cancelled:
    case LoadFailure::other:
      return false;
  }
  return false;
}

std::chrono::seconds retry_delay(unsigned failures) {
  constexpr std::chrono::seconds first{2}, longest{60};
  if (failures <= 1) return first;
  if (failures > 6) return longest;  // 2 s doubled five times is already past the longest wait
  // The early returns keep the shift between 1 and 5. Two failures give 4 s, five give 32 s, and
  // six give 64 s, cut to 60 s.
  return std::min<std::chrono::seconds>(first * (1 << (failures - 1)), longest);
}

std::string log_origin(std::string_view address) {
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) {
    const auto colon = address.find(':');
    // Without "://" only the scheme and its colon remain, so "data:abc" becomes "data:"; without a
    // colon the result is empty.
    return std::string(address.substr(0, colon == std::string_view::npos ? 0 : colon + 1));
  }
  const auto rest = address.substr(scheme_end + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  // Cutting at the last '@' drops the whole user part even if it holds another '@': "u:p@h:8443"
  // becomes "h:8443".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(address.substr(0, scheme_end + 3)) + std::string(authority);
}

bool Home::owns(std::string_view address) const {
  constexpr std::string_view scheme = "https://";
  if (!address.starts_with(scheme)) return false;
  const std::string origin = log_origin(address);
  std::string_view host = std::string_view(origin).substr(scheme.size());
  if (host.starts_with('[')) return false;  // an IP literal is neither host
  host = host.substr(0, host.find(':'));
  std::string lower(host);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  if (lower.empty()) return false;
  if (lower == app_host) return true;
  // The added dot makes the match start at a label: for the domain "b.c", "a.b.c" matches and
  // "ab.c" does not. Only the address was lowered, so the configured names must be lower case
  // already.
  return !vendor_domain.empty() && (lower == vendor_domain || lower.ends_with("." + vendor_domain));
}

}  // namespace quorvane::shell
