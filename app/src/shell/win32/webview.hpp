#pragma once
// One WebView2 web view filling a window's client area, created asynchronously through the
// WebView2Loader.dll beside the executable.
#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/webview_events.hpp"

struct ICoreWebView2Environment;

namespace quorvane::shell::win32 {

struct WebViewSettings {
  std::filesystem::path loader;            // WebView2Loader.dll
  std::filesystem::path user_data_folder;  // where the pages' stored data lives
  std::string url;                         // the first page
  std::string document_script;             // added to every document before its own scripts
  bool devtools = false;
  bool till_mode = false;  // the engine's menu, tools, zoom, gestures, accelerator keys and downloads are off
};


class WebView {
 public:
  WebView(HWND parent, WebViewSettings settings, WebViewEvents events);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Starts creation; the outcome arrives later, or at once through `failed`.
  void start();
  void fit_to_parent();
  void parent_moved();
  void focus();
  std::expected<void, std::string> eval(std::string_view script);
  // WebView2's DevTools in a window of their own (settings.devtools must be on).
  std::expected<void, std::string> open_devtools();
  void navigate(std::string_view address);
  // Ends the page's process by closing the web view and creating it again, as the engine itself
  // gives no way to end one page process; `engine` then reports it ended by the shell.
  void end_page_process();
  // Delivers a text to the top document shown now.
  void post(std::string_view text);
  std::string source() const;
  std::optional<RECT> bounds() const;
  // The engine this web view runs in, once it exists (null before, or after a failure).
  ICoreWebView2Environment* environment() const;
  // The library the engine's objects come from; it is freed with this web view, so whoever keeps
  // one of those objects longer keeps the library loaded too.
  HMODULE engine_library() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Whether an HRESULT from environment creation means that no runtime is installed.
bool means_runtime_missing(long result);

}  // namespace quorvane::shell::win32
