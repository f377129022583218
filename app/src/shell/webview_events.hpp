#pragma once
// What a backend's web view reports to its backend: one struct of functions on every target, so
// each backend wires its windows to the shell alike. An engine calls only what it can tell; each
// event is called on the event-loop thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "access/access.hpp"
#include "shell/backend.hpp"
#include "shell/browser_request.hpp"
#include "shell/engine_events.hpp"

namespace quorvane::shell {

using Reply = std::function<void(std::string reply)>;

// Why a web view could not be made.
enum class WebViewFailure {
  other,
  runtime_missing,  // the engine's runtime is not installed
  loader_missing,   // the part that finds the runtime, shipped beside the executable, is missing or unusable
};

struct WebViewEvents {
  // A message of the top document, judged by the engine's address of the document that sent it.
  // `reply` may be called from any thread, once; it reaches only that document.
  std::function<void(std::string message, access::Origin origin, Reply reply)> message;
  // A message of a document that no longer holds the bridge's rights, where the engine can still
  // answer it.
  std::function<void(std::string message, Reply reply)> earlier_document_message;
  // A request on the local origin, by its path.
  std::function<std::optional<BackendHost::LocalResponse>(std::string_view path)> local_request;
  // What the engine reports about the top document and the page's process: true when the shell
  // takes the document over (see BackendHost::engine_event).
  std::function<bool(const EngineEvent& event)> engine;
  // A page asks for a new window: true when the address is to open in the user's browser.
  std::function<bool(const BrowserRequest& request)> new_window;
  // A page asks for a permission: true to grant it (see BackendHost::permission_request).
  std::function<bool(const PermissionRequest& request)> permission;
  // The top document is about to become `address` (a navigation or a redirect).
  std::function<BackendHost::TopNavigationAnswer(std::string_view address)> top_navigation;
  // A process whose loss the shown page survives (a frame's, the GPU's, a utility's) ended.
  std::function<void(std::string what)> other_process_ended;
  // The web view could not be made or was lost for good.
  std::function<void(std::string description, WebViewFailure failure)> failed;
  // Runs work on the event-loop thread (replies come from any thread).
  std::function<void(std::function<void()> work)> post;
};

}  // namespace quorvane::shell
