#pragma once
// One window's guard over its top document and its page process, fed with the engine's events and
// the time given, answering what the window is to do:
// - while the application cannot be reached (a failure that means offline, or a load that does
//   not answer within main_document_time_out), the connecting page, and the address tried again
//   on the back-off until it answers;
// - a page whose process ended comes back at the address it was shown from; a page whose process
//   keeps ending gives way to the connecting page (saying the page stopped) and its back-off, so
//   that a page that crashes the engine on load cannot spin the till;
// - a page that stops answering for unresponsive_time_out has its process ended.
// The connecting page is known by the navigation the guard asked for, never by its address alone:
// a page that goes to a local address by itself is a page like any other. Plain decisions over
// plain data; the caller carries out the actions and arms the timers. Event-loop thread only.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

class NavigationGuard {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Timer {
    load,   // the main document's time-out
    hang,   // the page's time to answer again
    retry,  // the back-off's next attempt
  };

  // Load `address` as the top document (never from inside the engine's own event).
  struct Navigate {
    std::string address;
  };
  // Hand `ticket` back to due() once `delay` has passed.
  struct Arm {
    Timer timer;
    std::chrono::milliseconds delay;
    std::uint64_t ticket;
  };
  // End the page's process; the engine then reports it ended.
  struct EndProcess {};
  // The shown document is gone: its listeners go, and so does anything granted to it alone.
  struct DropDocument {};
  // A line for the log, about this window.
  struct Log {
    bool warning = false;
    std::string text;
  };
  using Action = std::variant<Navigate, Arm, EndProcess, DropDocument, Log>;

  struct Reaction {
    std::vector<Action> actions;
    // The shell takes over the document (after a failure or a 5xx answer): the backend keeps the
    // engine's own page out of the window, since an error page at the address tried would pass
    // for the application having answered.
    bool takes_over = false;
  };

  // `local_origin` is the base address of the connecting page ("quorvane://localhost/"). Without a
  // home, every failed address is tried again as it was.
  NavigationGuard(std::string local_origin, std::optional<Home> home = std::nullopt)
      : local_origin_(std::move(local_origin)), home_(std::move(home)) {}

  Reaction on(const EngineEvent& event, Clock::time_point now);
  // The system reports whether the network is available. Coming back while offline means an
  // attempt at once, with the back-off starting again from its first step.
  std::vector<Action> network_changed(bool available);
  // The delay of a ticket armed earlier has passed. Stale tickets do nothing.
  std::vector<Action> due(Timer timer, std::uint64_t ticket);

  bool offline() const { return offline_; }

 private:
  struct Plan {
    bool show_connecting_page = false;
    std::chrono::seconds delay{};
    std::uint64_t ticket = 0;
  };

  Reaction started(const engine::Started& event);
  Reaction replaced(const engine::Replaced&);
  Reaction committed(const engine::Committed& event);
  Reaction failed(const engine::Failed& event);
  Reaction http_status(const engine::HttpStatus& event);
  Reaction process_ended(const engine::ProcessEnded& event, Clock::time_point now);
  Reaction responsive_changed(const engine::ResponsiveChanged& event);

  // A plan when the window takes over: after an offline failure, and after any other failure while
  // offline with no attempt pending, so that the retries never stop.
  std::optional<Plan> plan_after(std::string_view address, LoadFailure failure, bool page_replaced);
  void show_local_page(std::string_view path, std::vector<Action>& actions);

  std::string local_origin_;
  std::optional<Home> home_;
  std::string asked_local_;          // the local page the guard last navigated to
  bool on_connecting_page_ = false;  // that page is the document shown now
  std::string shown_address_;        // the last document shown that the guard did not load itself

  std::string target_;  // the address the window is trying to reach
  bool offline_ = false;
  bool network_available_ = true;
  unsigned failures_ = 0;              // offline failures in a row
  std::uint64_t retry_ticket_ = 0;     // the plan in force; older tickets are stale
  bool armed_ = false;                 // the plan in force still waits for its delay
  std::optional<Plan> stopped_retry_;  // waits until the page-stopped text is shown

  std::uint64_t loads_ = 0;    // main document loads started
  std::uint64_t loading_ = 0;  // the one under way (0: none)
  std::string loading_address_;

  std::deque<Clock::time_point> ends_;
  bool responsive_ = true;
  std::uint64_t hang_ticket_ = 0;
};

}  // namespace quorvane::shell
