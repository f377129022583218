#pragma once
// One WebKitGTK web view: the page bridge in an isolated script world, its token per committed
// document, and what the engine reports, handed on through a struct of functions.
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "access/access.hpp"
#include "shell/browser_request.hpp"
#include "shell/engine_events.hpp"
#include "shell/gtk/bridge_scripts.hpp"
#include "shell/gtk/gobject_ref.hpp"

namespace quorvane::shell::gtk {

using Reply = std::function<void(std::string reply)>;

struct WebViewEvents {
  // A message of the top document, judged by the address that document committed with. `reply`
  // may be called from any thread.
  std::function<void(std::string message, access::Origin origin, Reply reply)> message;
  // A message of a document that no longer holds the bridge's rights.
  std::function<void(std::string message, Reply reply)> earlier_document_message;
  // What the engine reports about the top document and the page's process: true when the shell
  // takes the document over (see BackendHost::engine_event).
  std::function<bool(const EngineEvent& event)> engine;
  // A page asks for a new window: true when the address is to open in the user's browser.
  std::function<bool(const BrowserRequest& request)> new_window;
  // The main document's certificate was refused: true when it is to be trusted and loaded again.
  std::function<bool(const char* address, GTlsCertificate* certificate)> trust_certificate;
  // Runs work on the event-loop thread.
  std::function<void(std::function<void()> work)> post;
};

struct WebViewSettings {
  WebKitWebContext* context = nullptr;
  std::string page_api_script;  // added to every frame before its own scripts
  std::string local_origin;     // the address local pages are judged against
  std::string label;            // the window's, for the log
};

class WebView {
 public:
  // Made on the event-loop thread; the view is a floating widget for a container to take.
  static std::expected<std::unique_ptr<WebView>, std::string> create(const WebViewSettings& settings,
                                                                     WebViewEvents events);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  WebKitWebView* widget() const { return view_.get(); }
  void load(std::string_view address);
  void eval(std::string_view script);
  // Ends the page's process; the engine then reports it ended by the shell.
  void end_page_process();
  // Delivers a text to the top document, unless it is about to go.
  void deliver(std::string_view text);

 private:
  WebView(WebViewEvents events, std::string local_origin, std::string label)
      : events_(std::move(events)), local_origin_(std::move(local_origin)), label_(std::move(label)) {}
  void connect_signals();
  bool report(const EngineEvent& event) { return events_.engine && events_.engine(event); }
  void message(JSCValue* value, WebKitScriptMessageReply* reply);
  void committed();
  bool load_failed(const char* uri, const GError* error);
  bool response_decision(WebKitResponsePolicyDecision* decision);
  void process_ended(WebKitWebProcessTerminationReason reason);
  void new_window(WebKitNavigationAction* action);
  void call_in_bridge(std::string_view body, const char* name, const std::string& value);

  WebViewEvents events_;
  std::string local_origin_;
  std::string label_;
  std::thread::id loop_thread_ = std::this_thread::get_id();
  GRef<WebKitUserContentManager> content_;
  GRef<WebKitWebView> view_;  // its container holds a reference of its own
  // Between the start of a navigation and its commit, events for the page wait: the document that
  // would receive them is about to go.
  bool navigating_ = false;
  // The committed document's bridge token and address; messages without the token are refused.
  BridgeTokens tokens_;
};

}  // namespace quorvane::shell::gtk
