#pragma once
// The event loop's thread queue: work from any thread, run in order on the loop thread.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace quorvane::shell::win32 {

class Loop {
 public:
  // Creates the hidden message-only window on the calling thread, which must run the loop.
  Loop();
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Runs until an exit request or PostQuitMessage; returns the exit code.
  int run();
  // Safe from any thread; the queue owns `work` until it runs or the loop is destroyed.
  void post(std::function<void()> work);
  // Like post, but ahead of everything already queued.
  void post_first(std::function<void()> work);
  // Like post, but run once `delay` has passed; owned the same way.
  void post_after(std::chrono::milliseconds delay, std::function<void()> work);
  // False when the loop cannot take the request (not created, or already ended).
  bool request_exit(int code);
  bool running() const { return running_; }

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run_queued();

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  // Timers of the loop window; loop thread only.
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR next_timer_ = 0;
  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> running_{false};
  std::atomic<bool> ended_{false};
};

}  // namespace quorvane::shell::win32
