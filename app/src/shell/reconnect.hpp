#pragma once
// What a window does while the hosted application cannot be reached: which failures of its main
// document mean "offline", when to try again, and which address to go back to. Plain decisions
// over plain data; the backends report the engine's events and carry out the navigations.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::shell {

// Why a window's main document did not arrive, as the backend read it from its engine.
enum class LoadFailure {
  name_not_resolved,
  connection_refused,
  timed_out,
  connection_lost,  // unreachable host or network, reset, closed, or an unreadable answer
  tls,              // the certificate or the handshake was refused
  server_error,     // the server answered the document with a 5xx status
  page_stopped,     // the engine's page process ended again and again while showing it
  cancelled,        // another navigation or the user stopped it
  other,            // anything else (a bad address, a policy decision, a download)
};

// Whether `failure` means that the application could not be reached.
bool means_offline(LoadFailure failure);
std::string_view describe(LoadFailure failure);

// The wait before attempt `failures` + 1 after that many failures in a row: 2 s, doubling, at
// most 60 s.
std::chrono::seconds retry_delay(unsigned failures);

// How long a main document may take to answer (to commit) before the window counts it as timed
// out. WebKitGTK waits without end for a server that takes the connection and never answers; a
// minute leaves a slow but working server (a long report) alone, as a gateway's usual limit does.
inline constexpr std::chrono::seconds main_document_time_out{60};

// The scheme, host and port of `address`, without user information, path, query or fragment:
// what the log may name.
std::string log_origin(std::string_view address);

// Where a window may be sent back to: its start address, and the hosts whose failed addresses are
// worth trying again (the application host, and the vendor's domain with its subdomains).
struct Home {
  std::string start_address;
  std::string app_host;
  std::string vendor_domain;
  // True when `address` is an https address on the application host or the vendor's domain.
  bool owns(std::string_view address) const;
};

// One window's state. Event-loop thread only.
class Reconnect {
 public:
  // `local_origin` is the base address of the connecting page ("quorvane://localhost/"). Without a
  // home, every failed address is tried again as it was.
  explicit Reconnect(std::string local_origin, std::optional<Home> home = std::nullopt)
      : local_origin_(std::move(local_origin)), home_(std::move(home)) {}

  struct Plan {
    bool show_connecting_page = false;  // put the connecting page in place of what is shown
    std::chrono::seconds delay{};       // then try `target()` again after this long
    std::uint64_t ticket = 0;           // hand back to due() when the delay has passed
  };
  // The main document failed loading `address`; `page_replaced` when the engine has put a page of
  // its own (an error page, the server's 5xx page) in place of the one shown before. A plan when
  // the window takes over: after an offline failure, and after any other failure while offline
  // with no attempt pending, so that the retries never stop. Nothing otherwise: the engine's own
  // handling stands.
  std::optional<Plan> failed(std::string_view address, LoadFailure failure, bool page_replaced);
  // The delay of `ticket` has passed: the address to load now, or nothing when that plan was
  // replaced or the application has answered since. A failed address outside the home's hosts is
  // never tried again: a foreign page (an identity provider, a page the application linked to)
  // that answers 503 would hold the window on the connecting page; the start address is tried
  // instead, and the application sends the till on from there once it answers.
  std::optional<std::string> due(std::uint64_t ticket);
  // The system reports whether the network is available. Coming back while offline means an
  // attempt at once (the address to load), with the back-off starting again from its first step.
  std::optional<std::string> network_changed(bool available);
  // A main document from `address` was shown. True when it ends a time offline (the application
  // answered again).
  bool shown(std::string_view address);
  // A load of the main document from `address` started: the ticket to hand to load_timed_out()
  // once main_document_time_out has passed; nothing for the connecting page.
  std::optional<std::uint64_t> started(std::string_view address);
  // True when the load of `ticket` is still under way: neither shown nor failed nor replaced.
  bool load_timed_out(std::uint64_t ticket);

  bool offline() const { return offline_; }
  const std::string& target() const { return target_; }
  unsigned failures() const { return failures_; }

 private:
  bool is_local(std::string_view address) const;

  std::string local_origin_;
  std::optional<Home> home_;
  std::string target_;               // the address the window is trying to reach
  bool offline_ = false;
  bool on_connecting_page_ = false;  // the connecting page is the document shown now
  bool network_available_ = true;
  unsigned failures_ = 0;            // offline failures in a row
  std::uint64_t ticket_ = 0;         // the plan in force; older tickets are stale
  bool armed_ = false;               // the plan in force still waits for its delay
  std::uint64_t loads_ = 0;          // main document loads started
  std::uint64_t loading_ = 0;        // the one under way (0: none)
};

}  // namespace quorvane::shell
