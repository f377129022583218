#include "shell/navigation_watch.hpp"

namespace quorvane::shell {

std::string_view describe(ProcessEnd reason) {
  switch (reason) {
    case ProcessEnd::crashed: return "it crashed";
    case ProcessEnd::out_of_memory: return "it ran out of memory";
    case ProcessEnd::ended_by_shell: return "it was ended after it stopped responding";
    case ProcessEnd::browser_exited: return "the engine's main process exited";
  }
  return "it ended";
}

bool NavigationWatch::shown(std::string_view address) {
  if (!address.starts_with(local_origin_)) shown_address_ = std::string(address);
  return reconnect_.shown(address);
}

std::optional<NavigationWatch::Recovery> NavigationWatch::process_ended(ProcessEnd, Clock::time_point now) {
  // A new process answers until it says otherwise; a hang timer of the old one is void.
  responsive_ = true;
  ++hang_ticket_;
  while (!ends_.empty() && now - ends_.front() >= process_end_span) ends_.pop_front();
  ends_.push_back(now);
  // On the connecting page, the address it is trying to reach; else the page that was shown.
  std::string address = reconnect_.offline() ? reconnect_.target() : shown_address_;
  if (address.empty()) return std::nullopt;
  if (ends_.size() < process_ends_in_span) return Recovery{std::move(address), std::nullopt};
  ends_.clear();
  return Recovery{address, reconnect_.failed(address, LoadFailure::page_stopped, false)};
}

std::optional<std::uint64_t> NavigationWatch::responsive_changed(bool responsive) {
  if (responsive == responsive_) return std::nullopt;
  responsive_ = responsive;
  ++hang_ticket_;
  if (responsive) return std::nullopt;
  return hang_ticket_;
}

bool NavigationWatch::hung(std::uint64_t ticket) { return !responsive_ && ticket == hang_ticket_; }

}  // namespace quorvane::shell
