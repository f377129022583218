#pragma once
// What a web view engine reports about a window's top document and its page process, in the same
// terms on every target. The backends map their engine's signals and events to these; the
// portable shell decides from them alone.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

std::string_view describe(LoadFailure failure);

// Why the engine's page process (the one that ran the shown document) ended.
enum class ProcessEnd {
  crashed,          // it crashed or exited on its own (a render process failure)
  out_of_memory,    // the engine or the system ended it for its memory use
  ended_by_shell,   // the shell ended it, as it does with a page that stopped answering
  browser_exited,   // the engine's main process went with it: the web view must be created again
};

std::string_view describe(ProcessEnd reason);

// Only the top frame's main document is ever reported: sub-frames and sub-resources never are.
namespace engine {

// A load of a main document from `address` starts.
struct Started {
  std::string address;
};
// A new top document took the place of the previous one, whose listeners and bridge went with it.
// It may still be an error page or the server's 5xx page; Committed or a failure tells.
struct Replaced {};
// A main document from `address` is shown: the server's answer (not a 5xx) or a local page.
struct Committed {
  std::string address;
};
// The main document did not arrive from `address`. `page_replaced` when the engine has put a page
// of its own (an error page) in place of the one shown before.
struct Failed {
  std::string address;
  LoadFailure failure = LoadFailure::other;
  bool page_replaced = false;
};
// The server answered the main document from `address` with `status`. `page_replaced` when the
// engine already shows that answer (it can no longer be held back).
struct HttpStatus {
  std::string address;
  int status = 0;
  bool page_replaced = false;
};
// The page process ended and took the shown document with it.
struct ProcessEnded {
  ProcessEnd reason = ProcessEnd::crashed;
  // What the engine tells of the end, where it does: the process's exit code and the module
  // that failed.
  std::optional<int> exit_code;
  std::string module;
};
// The page process answers again, or has stopped answering.
struct ResponsiveChanged {
  bool responsive = true;
};

}  // namespace engine

using EngineEvent = std::variant<engine::Started, engine::Replaced, engine::Committed, engine::Failed,
                                 engine::HttpStatus, engine::ProcessEnded, engine::ResponsiveChanged>;

}  // namespace quorvane::shell
