// The web view: the page bridge in an isolated script world with its per-document token, and the
// engine's signals read as the shell's engine events.
#include "shell/gtk/webview.hpp"

#include "common/log.hpp"
#include "config/build_settings.hpp"
#include "shell/reconnect.hpp"
#include "shell/till_mode.hpp"

namespace quorvane::shell::gtk {

namespace {

// Only a developer build lets anyone look inside the page.
constexpr bool inspector_enabled = config::build_settings::developer;

using UserScript = Unique<WebKitUserScript*, webkit_user_script_unref>;
using Uri = Unique<GUri*, g_uri_unref>;

// The WebView an engine view belongs to, for the requests the shared web context receives.
constexpr const char* view_key = "quorvane-webview";

bool carries_files(GdkDragContext* drag) {
  for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next) {
    const GText name(gdk_atom_name(GDK_POINTER_TO_ATOM(t->data)));
    if (name && std::string_view(name.get()) == "text/uri-list") return true;
  }
  return false;
}

LoadFailure load_failure_of(const GError* error) {
  if (!error) return LoadFailure::other;
  if (error->domain == G_RESOLVER_ERROR) return LoadFailure::name_not_resolved;
  if (error->domain == G_TLS_ERROR) return LoadFailure::tls;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_HOST_NOT_FOUND: return LoadFailure::name_not_resolved;
      case G_IO_ERROR_CONNECTION_REFUSED: return LoadFailure::connection_refused;
      case G_IO_ERROR_TIMED_OUT: return LoadFailure::timed_out;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_PROXY_FAILED:
        return LoadFailure::connection_lost;
      case G_IO_ERROR_CANCELLED: return LoadFailure::cancelled;
      default: return LoadFailure::other;
    }
  }
  if (error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    return LoadFailure::cancelled;  // a decision of ours or of the engine (a download, an ignored answer)
  }
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    if (error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return LoadFailure::cancelled;
    if (error->code == WEBKIT_NETWORK_ERROR_TRANSPORT) return LoadFailure::connection_lost;
    return LoadFailure::other;
  }
  // libsoup's own failures: an answer that is not HTTP, a broken encoding, too many redirects.
  if (std::string_view(g_quark_to_string(error->domain)) == "soup-session-error-quark") {
    return LoadFailure::connection_lost;
  }
  return LoadFailure::other;
}

ProcessEnd process_end_of(WebKitWebProcessTerminationReason reason) {
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) return ProcessEnd::out_of_memory;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return ProcessEnd::ended_by_shell;
  return ProcessEnd::crashed;
}

}  // namespace

void WebView::start() {
  if (auto made = create_view(); !made) {
    if (events_.failed) events_.failed(made.error(), WebViewFailure::other);
    return;
  }
  g_object_set_data(G_OBJECT(view_.get()), view_key, this);
  gtk_container_add(GTK_CONTAINER(parent_), GTK_WIDGET(view_.get()));
  if (!settings_.drag_drop) gtk_drag_dest_unset(GTK_WIDGET(view_.get()));
  keep_dropped_files();
  if (settings_.till_mode) lock_for_till();
  load(settings_.url);
  gtk_widget_show(GTK_WIDGET(view_.get()));
}

std::expected<void, std::string> WebView::create_view() {
  const WebViewSettings& settings = settings_;
  WebView* view = this;
  // The page API in the page's own world, in every frame; the bridge in the isolated world, top
  // frame only; the message handler only in the isolated world.
  view->content_ = GRef<WebKitUserContentManager>(webkit_user_content_manager_new());
  WebKitUserContentManager* content = view->content_.get();
  UserScript api_script(webkit_user_script_new(settings.page_api_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  const std::string bridge(bridge_script());
  UserScript bridge_user_script(webkit_user_script_new_for_world(
      bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      bridge_world, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, bridge_user_script.get());
  webkit_user_content_manager_add_script(content, api_script.get());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, message_handler,
                                                                              bridge_world)) {
    return std::unexpected("the page message handler cannot be registered");
  }

  const GRef<WebKitSettings> owned_settings(webkit_settings_new());
  WebKitSettings* web_settings = owned_settings.get();
  webkit_settings_set_enable_javascript(web_settings, TRUE);
  webkit_settings_set_enable_developer_extras(web_settings, inspector_enabled && !settings.till_mode ? TRUE : FALSE);
  if (settings.till_mode) {
    webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, FALSE);
    webkit_settings_set_enable_caret_browsing(web_settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  }
  view->view_ = GRef<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", settings.context->get(), "user-content-manager", content,
                   "settings", web_settings, nullptr))));
  view->connect_signals();
  return {};
}

WebView::~WebView() {
  // The widget may outlive this object inside its container for a moment: it must not call back.
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    g_object_set_data(G_OBJECT(view_.get()), view_key, nullptr);
  }
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (settings_.context) g_signal_handlers_disconnect_by_data(settings_.context->get(), this);
}

void WebView::connect_signals() {
  WebKitWebView* view = view_.get();
  const std::string signal = std::string("script-message-with-reply-received::") + message_handler;
  g_signal_connect(content_.get(), signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<WebView*>(self)->message(value, reply);
                     return TRUE;
                   }),
                   this);
  // New windows never exist: web addresses the user asked for open in the user's browser,
  // everything else is dropped.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer self) -> GtkWidget* {
                     static_cast<WebView*>(self)->new_window(action);
                     return nullptr;
                   }),
                   this);
  // Zoom stays at 100 %: nothing here binds zoom keys, and a page cannot change it.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     auto& self = *static_cast<WebView*>(data);
                     if (event == WEBKIT_LOAD_STARTED) {
                       self.navigating_ = true;
                       if (const char* uri = webkit_web_view_get_uri(view)) self.report(engine::Started{uri});
                     }
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       self.navigating_ = false;
                       self.committed();
                     }
                     if (event == WEBKIT_LOAD_FINISHED) self.navigating_ = false;
                   }),
                   this);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<WebView*>(self)->process_ended(reason);
                   }),
                   this);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(+[](GObject* view, GParamSpec*, gpointer self) {
                     const bool responsive = webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view));
                     static_cast<WebView*>(self)->report(engine::ResponsiveChanged{responsive});
                   }),
                   this);
  g_signal_connect(view, "load-failed-with-tls-errors",
                   G_CALLBACK(+[](WebKitWebView*, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                                  gpointer data) -> gboolean {
                     auto& self = *static_cast<WebView*>(data);
                     if (uri && self.settings_.context->trust_certificate(uri, certificate)) {
                       self.load(uri);
                       return TRUE;
                     }
                     GErrorRef error(g_error_new_literal(G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, "TLS failure"));
                     return self.load_failed(uri, error.get());
                   }),
                   this);
  // Only the top frame's main document is reported here: sub-resources and sub-frames fail quietly.
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) -> gboolean {
                     return static_cast<WebView*>(self)->load_failed(uri, error);
                   }),
                   this);
  // Every permission request is answered here; the engine's own default is never left to decide.
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) -> gboolean {
                     static_cast<WebView*>(self)->permission(view, request);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     return static_cast<WebView*>(self)->response_decision(WEBKIT_RESPONSE_POLICY_DECISION(decision));
                   }),
                   this);
}

void WebView::message(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!jsc_value_is_string(value)) return;  // the bridge sends only texts; nothing to answer
  const GText sent(jsc_value_to_string(value));
  // The sender is the top document of this web view: the bridge exists in no other frame. It is
  // judged by the address its own document committed with; the engine's current address may
  // already name the next document.
  const auto judged = tokens_.judge(sent.get());
  if (!judged.message) return;  // not the bridge's form; nothing to answer
  // The reply needs a value of the sender's script context; both stay alive until it is sent.
  struct Pending {
    GRef<JSCContext> context;
    std::shared_ptr<WebKitScriptMessageReply> reply;
  };
  auto pending = std::make_shared<Pending>(
      Pending{GRef<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))),
              std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply),
                                                        webkit_script_message_reply_unref)});
  auto answer = [loop_thread = loop_thread_, post = events_.post, pending](std::string text) {
    auto deliver = [pending, text = std::move(text)] {
      GRef<JSCValue> result(jsc_value_new_string(pending->context.get(), text.c_str()));
      webkit_script_message_reply_return_value(pending->reply.get(), result.get());
    };
    if (std::this_thread::get_id() == loop_thread) {
      deliver();
    } else {
      post(std::move(deliver));
    }
  };
  if (!judged.current) {
    // A document that is gone, being replaced, or back from the cache with its old token: its
    // call is not run, and its promise settles with an error rather than never.
    if (events_.earlier_document_message) events_.earlier_document_message(std::string(*judged.message), std::move(answer));
    return;
  }
  const access::Origin origin = judged.address.empty() ? access::Origin(access::RemoteOrigin{""})
                                                       : access::origin_of(judged.address, settings_.local_origin);
  if (events_.message) events_.message(std::string(*judged.message), origin, std::move(answer));
}

void WebView::call_in_bridge(std::string_view body, const char* name, const std::string& value) {
  // The value travels as an argument, never as part of the script's source.
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", name, g_variant_new_string(value.c_str()));
  webkit_web_view_call_async_javascript_function(view_.get(), body.data(), static_cast<gssize>(body.size()),
                                                 g_variant_builder_end(&arguments), bridge_world, nullptr, nullptr,
                                                 nullptr, nullptr);
}

void WebView::committed() {
  // The committed document's bridge gets its own token, bound to the address it committed with;
  // the engine runs this after the commit, in the new document.
  const char* uri = webkit_web_view_get_uri(view_.get());
  tokens_.committed(new_bridge_token(), uri ? uri : "");
  call_in_bridge(token_function(), "token", tokens_.current());
  report(engine::Replaced{});
  if (uri) report(engine::Committed{uri});
}

bool WebView::load_failed(const char* uri, const GError* error) {
  if (!uri) return false;
  const LoadFailure failure = load_failure_of(error);
  if (failure == LoadFailure::other && error) {
    log::info("navigation", "window " + settings_.label + ": a load failed (" + g_quark_to_string(error->domain) + " " +
                                std::to_string(error->code) + ")");
  }
  // The previous document stays when the error page is kept out, so nothing was replaced.
  return report(engine::Failed{uri, failure, false});
}

bool WebView::response_decision(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
  if (!uri) return FALSE;
  // Judged on the answer, the one point where the engine says the document is the top frame's:
  // a stopped site's page never becomes the shown document.
  if (events_.top_navigation && events_.top_navigation(uri).verdict != TopNavigation::allow) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
  }
  if (settings_.till_mode && !webkit_response_policy_decision_is_mime_type_supported(decision)) {
    log::info("navigation", "window " + settings_.label + ": a download from " + log_origin(uri) +
                                " was refused in till mode");
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
  }
  // An answer the shell takes over never becomes the shown document; the engine then ends the load
  // as interrupted by this decision, which shows no page of its own.
  if (!report(engine::HttpStatus{uri, static_cast<int>(webkit_uri_response_get_status_code(response)), false}))
    return FALSE;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

void WebView::process_ended(WebKitWebProcessTerminationReason reason) {
  // The document went with its process: its calls lose their rights, and no event waits for it.
  tokens_.retire();
  navigating_ = false;
  report(engine::ProcessEnded{process_end_of(reason)});
}

void WebView::load(std::string_view address) {
  // A navigation of the shell's own: the shown document's calls lose their rights now, not at the
  // next commit, since the engine already names the new address.
  tokens_.retire();
  webkit_web_view_load_uri(view_.get(), std::string(address).c_str());
}

void WebView::eval(std::string_view script) {
  webkit_web_view_evaluate_javascript(view_.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void WebView::end_page_process() { webkit_web_view_terminate_web_process(view_.get()); }

void WebView::deliver(std::string_view text) {
  if (navigating_) return;
  call_in_bridge(deliver_function(), "text", std::string(text));
}

void WebView::permission(WebKitWebView* view, WebKitPermissionRequest* request) {
  PermissionRequest asked;
  if (const char* uri = webkit_web_view_get_uri(view)) asked.address = uri;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    asked.kind = PermissionKind::geolocation;
  } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    asked.kind = PermissionKind::notifications;
  } else if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    const auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // A request for both is granted only when both are.
    const bool video = webkit_user_media_permission_is_for_video_device(const_cast<WebKitUserMediaPermissionRequest*>(media));
    const bool audio = webkit_user_media_permission_is_for_audio_device(const_cast<WebKitUserMediaPermissionRequest*>(media));
    if (video && audio) {
      asked.kind = PermissionKind::camera;
      auto microphone = asked;
      microphone.kind = PermissionKind::microphone;
      const bool both = events_.permission && events_.permission(asked) && events_.permission(microphone);
      both ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
      return;
    }
    asked.kind = video ? PermissionKind::camera : PermissionKind::microphone;
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    asked.kind = PermissionKind::device_info;
  } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    asked.kind = PermissionKind::clipboard_read;
  } else {
    asked.engine_name = G_OBJECT_TYPE_NAME(request);
  }
  const bool granted = events_.permission && events_.permission(asked);
  granted ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
}

void WebView::new_window(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || !events_.new_window) return;
  // The engine names no source frame for a new window; the opener judged is the top document, and
  // a user's click is what WebKit reports as a gesture. While a navigation is under way the address
  // may already be the next document's, so nothing opens.
  const char* top = webkit_web_view_get_uri(view_.get());
  const BrowserRequest asked{uri, webkit_navigation_action_is_user_gesture(action) != FALSE, true,
                             navigating_ || !top ? access::Origin(access::RemoteOrigin{""})
                                                 : access::origin_of(top, settings_.local_origin)};
  if (!events_.new_window(asked)) return;
  GErrorRef error;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, error.put()))
    log::warning("navigation", std::string("the browser could not be started: ") + (error ? error->message : "unknown"));
}

void WebView::keep_dropped_files() {
  // Files dropped on the window stay with the shell: the page never receives them.
  g_signal_connect(view_.get(), "drag-motion",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) -> gboolean {
                     if (!carries_files(drag)) return FALSE;
                     gdk_drag_status(drag, GdkDragAction(0), time);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view_.get(), "drag-drop",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) -> gboolean {
                     if (!carries_files(drag)) return FALSE;
                     gtk_drag_finish(drag, FALSE, FALSE, time);
                     return TRUE;
                   }),
                   nullptr);
}

void WebView::lock_for_till() {
  WebKitWebView* view = view_.get();
  g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                        WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   this);
  // Keys reach the window before the engine; the ones kept from it never reach the page either.
  g_signal_connect(parent_, "key-press-event", G_CALLBACK(+[](GtkWidget* window, GdkEventKey* event, gpointer) -> gboolean {
                     const guint upper = gdk_keyval_to_upper(event->keyval);
                     // Alt+F4 asks to close even where no window manager binds it (a session of the
                     // till alone); the close then asks for the PIN like any other.
                     if (upper == GDK_KEY_F4 && (event->state & GDK_MOD1_MASK)) {
                       gtk_window_close(GTK_WINDOW(window));
                       return TRUE;
                     }
                     std::string key;
                     switch (upper) {
                       case GDK_KEY_plus: case GDK_KEY_KP_Add: key = "Plus"; break;
                       case GDK_KEY_minus: case GDK_KEY_KP_Subtract: case GDK_KEY_underscore: key = "Minus"; break;
                       case GDK_KEY_equal: key = "Equal"; break;
                       case GDK_KEY_0: case GDK_KEY_KP_0: case GDK_KEY_parenright: key = "0"; break;
                       case GDK_KEY_Left: case GDK_KEY_KP_Left: key = "Left"; break;
                       case GDK_KEY_Right: case GDK_KEY_KP_Right: key = "Right"; break;
                       case GDK_KEY_Home: key = "Home"; break;
                       case GDK_KEY_Back: key = "Back"; break;
                       case GDK_KEY_Forward: key = "Forward"; break;
                       default:
                         if (const char* name = gdk_keyval_name(upper)) key = name;
                     }
                     const auto mods = event->state;
                     return till_swallows_key({key, (mods & GDK_CONTROL_MASK) != 0, (mods & GDK_SHIFT_MASK) != 0,
                                               (mods & GDK_MOD1_MASK) != 0});
                   }),
                   nullptr);  // the window may go before this object: nothing of it is reached
  // A page's window.print() would open the print dialog, and with it a file chooser: receipts and
  // labels go through the program's own printing instead.
  g_signal_connect(view, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean {
                     log::info("navigation", "a page's print dialog was refused in till mode");
                     return TRUE;
                   }),
                   this);
  // Ctrl+wheel and the mouse's back and forward buttons.
  g_signal_connect(view, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEventScroll* event, gpointer) -> gboolean {
                     return (event->state & GDK_CONTROL_MASK) != 0;
                   }),
                   this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer) -> gboolean {
                     return event->button == 8 || event->button == 9;
                   }),
                   this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer) -> gboolean {
                     return event->button == 8 || event->button == 9;
                   }),
                   this);
  // A pinch reaches the engine as a gesture of its own: whatever zoom it sets goes back at once.
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(+[](GObject* view, GParamSpec*, gpointer) {
                     if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)) != 1.0)
                       webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);
                   }),
                   this);
  g_signal_connect(settings_.context->get(), "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
                     auto& self = *static_cast<WebView*>(data);
                     if (webkit_download_get_web_view(download) != self.view_.get()) return;
                     webkit_download_cancel(download);
                     WebKitURIRequest* request = webkit_download_get_request(download);
                     const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
                     log::info("navigation", "window " + self.settings_.label + ": a download from " +
                                                 log_origin(uri ? uri : "") + " was refused in till mode");
                   }),
                   this);
}

void WebView::local_request(WebKitURISchemeRequest* request) {
  WebKitWebView* engine_view = webkit_uri_scheme_request_get_web_view(request);
  auto* self = engine_view ? static_cast<WebView*>(g_object_get_data(G_OBJECT(engine_view), view_key)) : nullptr;
  const Uri uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr));
  const bool ours = uri && g_uri_get_host(uri.get()) && std::string_view(g_uri_get_host(uri.get())) == "localhost" &&
                    g_uri_get_port(uri.get()) == -1;
  const std::string path = uri ? g_uri_get_path(uri.get()) : "";
  const auto response =
      ours && self && self->events_.local_request ? self->events_.local_request(path) : std::nullopt;
  if (!response) {
    GErrorRef error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // A fresh copy per request: the embedded table is never handed out.
  GBytesRef body(g_bytes_new(response->body.data(), response->body.size()));
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
  GRef<WebKitURISchemeResponse> answer(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response->body.size())));
  webkit_uri_scheme_response_set_status(answer.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(answer.get(), response->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}


std::expected<void, std::string> WebView::toggle_inspector() {
  if (!inspector_enabled) return std::unexpected(std::string("The inspector is off in this build."));
  if (!view_) return std::unexpected(std::string("the web view is not ready"));
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_.get());
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
    return {};
  }
  // Docked in the main window, as WebKit places it by default; its own page runs in a web process of its own.
  webkit_web_inspector_show(inspector);
  log::info("inspector", "opened");
  return {};
}

}  // namespace quorvane::shell::gtk
