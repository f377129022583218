#pragma once
// One window's watch over its page process: a page whose process ended comes back at the address
// it was shown from; a page that stops answering for unresponsive_time_out has its process ended;
// a page whose process keeps ending gives way to the connecting page and its back-off, so that a
// page that crashes the engine on load cannot spin the till. The offline decisions it shares are
// Reconnect's. Plain decisions over plain data and the time given; event-loop thread only.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "shell/engine_events.hpp"
#include "shell/reconnect.hpp"

namespace quorvane::shell {

inline constexpr std::chrono::seconds unresponsive_time_out{30};
// This many ends within process_end_span bring the connecting page.
inline constexpr unsigned process_ends_in_span = 3;
inline constexpr std::chrono::minutes process_end_span{5};

// The connecting page's path, relative to the local origin, when it stands in for a page whose
// process kept ending: its text says the page stopped, not the network.
inline constexpr std::string_view stopped_page = "stopped";

class NavigationWatch {
 public:
  using Clock = std::chrono::steady_clock;

  NavigationWatch(std::string local_origin, std::optional<Home> home)
      : local_origin_(local_origin), reconnect_(std::move(local_origin), std::move(home)) {}

  // The offline decisions over the main document's loads.
  Reconnect& reconnect() { return reconnect_; }

  // A main document from `address` is shown; true when it ends a time offline.
  bool shown(std::string_view address);

  struct Recovery {
    std::string address;  // load this again now
    // ... unless the process kept ending: then the connecting page (its text says the page
    // stopped), and `plan` retries `address` on the back-off.
    std::optional<Reconnect::Plan> plan;
  };
  // The page process ended at `now`. Nothing when no page was shown yet (the engine's own load of
  // the start address is still to come) .
  std::optional<Recovery> process_ended(ProcessEnd reason, Clock::time_point now);

  // The engine reports whether the page process answers. A ticket to hand to hung() once
  // unresponsive_time_out has passed, when it stopped answering.
  std::optional<std::uint64_t> responsive_changed(bool responsive);
  // True when the page has not answered since `ticket` was handed out: end its process.
  bool hung(std::uint64_t ticket);

  bool responsive() const { return responsive_; }
  const std::string& shown_address() const { return shown_address_; }

 private:
  std::string local_origin_;
  Reconnect reconnect_;
  std::string shown_address_;  // the last document shown that was not the connecting page
  std::deque<Clock::time_point> ends_;
  bool responsive_ = true;
  std::uint64_t hang_ticket_ = 0;
};

}  // namespace quorvane::shell
