#pragma once
// The GTK main loop: running it, ending it, and work posted to it from any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace quorvane::shell::gtk {

class Loop {
 public:
  Loop() = default;
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Runs until an exit request or end(); returns the exit code. GTK must be initialised.
  int run();
  // Safe from any thread; GLib owns `work` and frees it whether or not it ever runs.
  void post(std::function<void()> work);
  // Like post, but ahead of everything already queued.
  void post_first(std::function<void()> work);
  // Like post, but run once `delay` has passed; owned the same way.
  void post_after(std::chrono::milliseconds delay, std::function<void()> work);
  // False when the loop is not running.
  bool request_exit(int code);
  // Ends the loop from its own thread, with the exit code asked for so far (0 unless asked).
  void end();
  bool running() const { return running_; }
  // How long the program's windows have had no keyboard or pointer input; nothing while the
  // loop is not running.
  std::optional<std::chrono::milliseconds> input_idle_time() const;

 private:
  void follow_input();

  std::atomic<bool> running_ = false;
  std::atomic<std::int64_t> last_input_us_ = 0;  // monotonic time of the latest key or pointer input
  int exit_code_ = 0;
};

}  // namespace quorvane::shell::gtk
