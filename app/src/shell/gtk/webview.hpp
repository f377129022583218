#pragma once
// One WebKitGTK web view filling its window: the page bridge in an isolated script world, its token
// per committed document, and what the engine reports, handed on through a struct of functions.
#include <gtk/gtk.h>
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
#include "shell/gtk/web_context.hpp"
#include "shell/webview_events.hpp"

namespace quorvane::shell::gtk {

struct WebViewSettings {
  WebContext* context = nullptr;
  std::string url;              // the first page
  std::string page_api_script;  // added to every frame before its own scripts
  std::string local_origin;     // the address local pages are judged against
  std::string label;            // the window's, for the log
  bool drag_drop = true;        // whether the page may receive what is dragged onto it (never files)
  bool till_mode = false;       // the engine's menu, tools, zoom, history keys and downloads are locked
};

class WebView {
 public:
  // Made on the event-loop thread, for `parent` to hold.
  WebView(GtkWindow* parent, WebViewSettings settings, WebViewEvents events)
      : parent_(parent), settings_(std::move(settings)), events_(std::move(events)) {}
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Creates the engine's view inside the parent and loads the first page; a failure arrives
  // through `failed`.
  void start();
  WebKitWebView* widget() const { return view_.get(); }
  // WebKit's inspector in a window of its own; "The inspector is off in this build." outside a developer build.
  std::expected<void, std::string> toggle_inspector();
  void load(std::string_view address);
  void eval(std::string_view script);
  // Ends the page's process; the engine then reports it ended by the shell.
  void end_page_process();
  // Delivers a text to the top document, unless it is about to go.
  void deliver(std::string_view text);
  // Answers a request on the local scheme through the events of the web view that made it.
  static void local_request(WebKitURISchemeRequest* request);

 private:
  std::expected<void, std::string> create_view();
  void connect_signals();
  void keep_dropped_files();
  void lock_for_till();

  bool report(const EngineEvent& event) { return events_.engine && events_.engine(event); }
  void message(JSCValue* value, WebKitScriptMessageReply* reply);
  void committed();
  bool load_failed(const char* uri, const GError* error);
  bool response_decision(WebKitResponsePolicyDecision* decision);
  void process_ended(WebKitWebProcessTerminationReason reason);
  void new_window(WebKitNavigationAction* action);
  void permission(WebKitWebView* view, WebKitPermissionRequest* request);
  void call_in_bridge(std::string_view body, const char* name, const std::string& value);

  GtkWindow* parent_;
  WebViewSettings settings_;
  WebViewEvents events_;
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
