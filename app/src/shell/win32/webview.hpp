#pragma once
// One WebView2 web view filling a window's client area, created asynchronously through the
// WebView2Loader.dll beside the executable.
#include <windows.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/backend.hpp"

namespace quorvane::shell::win32 {

struct WebViewSettings {
  std::filesystem::path loader;            // WebView2Loader.dll
  std::filesystem::path user_data_folder;  // where the pages' stored data lives
  std::string url;                         // the first page
  std::string document_script;             // added to every document before its own scripts
  bool devtools = false;
};

struct WebViewEvents {
  // A text posted by the top document, with the address the engine reports for it.
  std::function<void(std::string message, std::string source)> message;
  std::function<std::optional<BackendHost::LocalResponse>(std::string_view path)> local_request;
  std::function<void()> navigated;
  // Creation failed; `runtime_missing` when no WebView2 Runtime could be found.
  std::function<void(std::string description, bool runtime_missing)> failed;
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
  // Delivers a text to the top document, if its origin is still `origin` (when given).
  void post(std::string_view text, std::string_view origin = {});
  std::string source() const;
  std::optional<RECT> bounds() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Whether an HRESULT from environment creation means that no runtime is installed.
bool means_runtime_missing(long result);

}  // namespace quorvane::shell::win32
