// The connection to the test (one TCP line protocol on 127.0.0.1) and the queue onto the
// program's UI thread.
#include "standin/engine.hpp"

#include <winsock2.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace standin {
namespace {

constexpr UINT run_message = WM_APP + 77;

std::mutex send_mutex;
SOCKET connection = INVALID_SOCKET;

std::mutex queue_mutex;
std::deque<std::function<void()>> queue;
HWND ui_window = nullptr;

LRESULT CALLBACK ui_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != run_message) return DefWindowProcW(window, message, wparam, lparam);
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(queue_mutex);
      if (queue.empty()) break;
      work = std::move(queue.front());
      queue.pop_front();
    }
    work();
  }
  return 0;
}

}  // namespace

HRESULT unsupported(const char* method) {
  send(json{{"event", "unsupported"}, {"method", method}});
  return E_NOTIMPL;
}

void send(const json& message) {
  const std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::lock_guard lock(send_mutex);
  if (connection == INVALID_SOCKET) return;
  std::size_t sent = 0;
  while (sent < line.size()) {
    const int n = ::send(connection, line.data() + sent, static_cast<int>(line.size() - sent), 0);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void post_to_ui(std::function<void()> work) {
  {
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(work));
  }
  PostMessageW(ui_window, run_message, 0, 0);
}

std::string utf8(const wchar_t* text) {
  if (!text) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

LPWSTR co_string(std::string_view text) {
  const std::wstring w = wide(text);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  std::copy(w.begin(), w.end(), out);
  out[w.size()] = L'\0';
  return out;
}

std::string iid_text(REFIID riid) {
  wchar_t text[64] = {};
  StringFromGUID2(riid, text, 64);
  return utf8(text);
}

// Connects to the test and starts reading its commands; each goes to `dispatch` on the UI thread.
bool connect_to_test(std::function<void(json)> dispatch) {
  // A program that creates its web view again keeps the one connection.
  if (connection != INVALID_SOCKET) return true;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = ui_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"webview2-standin-queue";
  RegisterClassExW(&window_class);
  ui_window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              window_class.hInstance, nullptr);
  if (!ui_window) return false;

  char port[16] = {};
  if (GetEnvironmentVariableA("QUORVANE_WEBVIEW2_STANDIN_PORT", port, sizeof port) == 0) return false;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(s);
    return false;
  }
  connection = s;
  std::thread([s, dispatch = std::move(dispatch)] {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const int n = recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        json command = json::parse(pending.substr(0, end), nullptr, false);
        pending.erase(0, end + 1);
        if (command.is_object()) post_to_ui([dispatch, command = std::move(command)] { dispatch(command); });
      }
    }
  }).detach();
  return true;
}

}  // namespace standin
