#include "shell/win32/loop.hpp"

namespace quorvane::shell::win32 {
namespace {

constexpr UINT wake_message = WM_APP + 1;
constexpr UINT exit_message = WM_APP + 2;
constexpr wchar_t loop_class[] = L"quorvane-loop";

}  // namespace

Loop::Loop() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = loop_class;
  RegisterClassExW(&window_class);
  HWND window = CreateWindowExW(0, loop_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  window_ = window;
}

Loop::~Loop() {
  ended_ = true;
  if (HWND window = window_.exchange(nullptr)) DestroyWindow(window);
  // Work still queued is freed with the queue.
}

int Loop::run() {
  running_ = true;
  if (HWND window = window_) PostMessageW(window, wake_message, 0, 0);
  MSG message{};
  int code = 0;
  for (;;) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      code = static_cast<int>(message.wParam);
      break;
    }
    if (got == -1) {
      code = 1;
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  running_ = false;
  ended_ = true;
  return code;
}

void Loop::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  if (HWND window = window_) PostMessageW(window, wake_message, 0, 0);
}

void Loop::post_first(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_front(std::move(work));
  }
  if (HWND window = window_) PostMessageW(window, wake_message, 0, 0);
}

void Loop::post_after(std::chrono::milliseconds delay, std::function<void()> work) {
  // A timer belongs to the thread of its window, so it is set from the loop thread.
  post([this, delay, work = std::move(work)]() mutable {
    HWND window = window_;
    if (!window) return;
    const UINT_PTR id = ++next_timer_;
    timers_.emplace(id, std::move(work));
    const auto milliseconds = delay.count() < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : delay.count();
    if (!SetTimer(window, id, static_cast<UINT>(milliseconds), nullptr)) timers_.erase(id);
  });
}

bool Loop::request_exit(int code) {
  HWND window = window_;
  if (!window || ended_) return false;
  return PostMessageW(window, exit_message, static_cast<WPARAM>(code), 0) != 0;
}

void Loop::run_queued() {
  // One item at a time, outside the lock: work may post more, or run a modal loop that
  // comes back here.
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    if (work) work();
  }
}

LRESULT CALLBACK Loop::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* loop = reinterpret_cast<Loop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (loop && message == wake_message) {
    loop->run_queued();
    return 0;
  }
  if (loop && message == WM_TIMER) {
    KillTimer(window, wparam);
    const auto found = loop->timers_.find(wparam);
    if (found == loop->timers_.end()) return 0;
    auto work = std::move(found->second);
    loop->timers_.erase(found);
    if (work) work();
    return 0;
  }
  if (loop && message == exit_message) {
    PostQuitMessage(static_cast<int>(wparam));
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace quorvane::shell::win32
