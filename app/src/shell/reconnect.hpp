#pragma once
// The rules a window follows while the hosted application cannot be reached: which failures of its
// main document mean "offline", how long to wait before trying again, and which addresses are
// worth trying again. Plain functions over plain data; NavigationGuard applies them.
#include <chrono>
#include <string>
#include <string_view>

#include "shell/engine_events.hpp"

namespace quorvane::shell {

// Whether `failure` means that the application could not be reached.
bool means_offline(LoadFailure failure);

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

}  // namespace quorvane::shell
