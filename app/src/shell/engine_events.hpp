#pragma once
// What a web view engine reports about a window's main document and its page process, in the same
// terms on every target. The backends map their engine's signals and events to these; the
// portable shell decides from them alone.
#include <string_view>

namespace quorvane::shell {

// Why the engine's page process (the one that ran the shown document) ended.
enum class ProcessEnd {
  crashed,          // it crashed or exited on its own (a render process failure)
  out_of_memory,    // the engine or the system ended it for its memory use
  ended_by_shell,   // the shell ended it, as it does with a page that stopped answering
  browser_exited,   // the engine's main process went with it: the web view must be created again
};

std::string_view describe(ProcessEnd reason);

}  // namespace quorvane::shell
