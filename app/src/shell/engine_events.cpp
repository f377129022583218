#include "shell/engine_events.hpp"

namespace quorvane::shell {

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

std::string_view describe(ProcessEnd reason) {
  switch (reason) {
    case ProcessEnd::crashed: return "it crashed";
    case ProcessEnd::out_of_memory: return "it ran out of memory";
    case ProcessEnd::ended_by_shell: return "it was ended after it stopped responding";
    case ProcessEnd::browser_exited: return "the engine's main process exited";
  }
  return "it ended";
}

}  // namespace quorvane::shell
