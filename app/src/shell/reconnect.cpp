/*
 * Decides, from the load events of one window, when it counts as offline, when it tries again and
 * with which address. An offline failure passed to failed() records the address to return to and
 * arms a plan with a fresh ticket; due() later trades that ticket for the address, unless
 * something newer has replaced the plan. network_changed() can cut the wait short, and shown()
 * ends the offline state for a page other than the connecting page. A second, separate ticket,
 * from started(), lets load_timed_out() tell the load under way from older ones.
 */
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

std::string_view describe(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::name_not_resolved: return "the host name could not be resolved";
    case LoadFailure::connection_refused: return "the connection was refused";
    case LoadFailure::timed_out: return "the connection timed out";
    case LoadFailure::connection_lost: return "the connection failed";
    case LoadFailure::tls: return "the TLS certificate or handshake was refused";
    case LoadFailure::server_error: return "the server answered with an error";
    case LoadFailure::page_stopped: return "the page stopped again and again";
    case LoadFailure::cancelled: return "the load was cancelled";
    case LoadFailure::other: return "the load failed";
  }
  return "the load failed";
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

bool Reconnect::is_local(std::string_view address) const { return address.starts_with(local_origin_); }

std::optional<Reconnect::Plan> Reconnect::failed(std::string_view address, LoadFailure failure, bool page_replaced) {
  loading_ = 0;
  if (is_local(address)) return std::nullopt;  // the connecting page itself never loops back here
  if (page_replaced) on_connecting_page_ = false;
  if (means_offline(failure)) {
    const bool ours = !home_ || home_->start_address.empty() || home_->owns(address);
    target_ = ours ? std::string(address) : home_->start_address;
    offline_ = true;
    ++failures_;
  } else if (!offline_ || armed_) {
    return std::nullopt;
  }
  armed_ = true;
  return Plan{!on_connecting_page_, retry_delay(failures_), ++ticket_};
}

std::optional<std::string> Reconnect::due(std::uint64_t ticket) {
  if (ticket != ticket_ || !armed_ || !offline_) return std::nullopt;
  armed_ = false;
  return target_;
}

std::optional<std::string> Reconnect::network_changed(bool available) {
  // Only the change from unavailable to available counts; repeated reports of an available network
  // start nothing.
  const bool back = available && !network_available_;
  network_available_ = available;
  if (!back || !offline_) return std::nullopt;
  failures_ = 0;
  // An attempt under way reports on its own; its failure then waits the first step again.
  if (!armed_) return std::nullopt;
  armed_ = false;
  ++ticket_;
  return target_;
}

std::optional<std::uint64_t> Reconnect::started(std::string_view address) {
  if (is_local(address)) {
    loading_ = 0;
    return std::nullopt;
  }
  // Counting before use makes the first ticket 1, which leaves 0 free for "none".
  loading_ = ++loads_;
  return loading_;
}

bool Reconnect::load_timed_out(std::uint64_t ticket) {
  if (ticket == 0 || ticket != loading_) return false;
  loading_ = 0;
  return true;
}

bool Reconnect::shown(std::string_view address) {
  loading_ = 0;
  // Showing the connecting page leaves the target, the count and the armed plan untouched, so the
  // retry still comes due.
  if (is_local(address)) {
    on_connecting_page_ = true;
    return false;
  }
  on_connecting_page_ = false;
  const bool ended = offline_;
  offline_ = false;
  armed_ = false;
  failures_ = 0;
  ++ticket_;
  target_.clear();
  return ended;
}

}  // namespace quorvane::shell
