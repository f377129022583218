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

#include "shell/backend.hpp"
#include "shell/engine_events.hpp"

namespace quorvane::shell::win32 {

struct WebViewSettings {
  std::filesystem::path loader;            // WebView2Loader.dll
  std::filesystem::path user_data_folder;  // where the pages' stored data lives
  std::string url;                         // the first page
  std::string document_script;             // added to every document before its own scripts
  bool devtools = false;
};

// Each document the top frame shows gets its own number; a reply goes only to the document that
// asked, since every document numbers its calls from 1.
using DocumentId = std::uint64_t;

enum class Failure {
  other,
  runtime_missing,  // no WebView2 Runtime could be found
  loader_missing,   // WebView2Loader.dll beside the executable is missing or unusable
};

struct WebViewEvents {
  // A text posted by the top document, with the address the engine reports for it and the
  // number of the document that sent it.
  std::function<void(std::string message, std::string source, DocumentId document)> message;
  std::function<std::optional<BackendHost::LocalResponse>(std::string_view path)> local_request;
  // What the engine reports about the top document and the page's process: true when the shell
  // takes the document over (see BackendHost::engine_event). A page process that ended took the
  // shown document with it; after the browser process, the web view has been created again first.
  // Nothing is shown then until the shell navigates. An unresponsive page is reported again while
  // it stays so, and never as answering again.
  std::function<bool(const EngineEvent& event)> engine;
  std::function<void(std::string description, Failure failure)> failed;
  // A page asks for a new window: true when `address` is to open in the user's browser. `frame`
  // is the address of the frame that asked, `from_top_document` whether that frame is the top one.
  std::function<bool(std::string address, bool user_initiated, bool from_top_document, std::string frame)> new_window;
  // A process whose loss the shown page survives (a frame's, the GPU's, a utility's) ended.
  std::function<void(std::string what)> other_process_ended;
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
  void navigate(std::string_view address);
  // Ends the page's process by closing the web view and creating it again, as the engine itself
  // gives no way to end one page process; `engine` then reports it ended by the shell.
  void end_page_process();
  // Delivers a text to the top document shown now.
  void post(std::string_view text);
  // Delivers a reply to `document`; dropped once that document is gone.
  void post_to(std::string_view text, DocumentId document);
  std::string source() const;
  std::optional<RECT> bounds() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Whether an HRESULT from environment creation means that no runtime is installed.
bool means_runtime_missing(long result);

}  // namespace quorvane::shell::win32
