#pragma once
// The one way the program ends itself: the log and the standard streams are flushed, then the
// process ends with `code` at once. Static destructors and exit handlers do not run, because
// worker threads (page calls, update runs) may still be using what they would destroy.
namespace quorvane {

[[noreturn]] void end_process(int code);

}  // namespace quorvane
