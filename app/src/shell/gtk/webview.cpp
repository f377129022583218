// The web views: their shared web context, the page bridge in an isolated script world, the
// local scheme, test-only TLS trust, and new-window requests.
#include "shell/gtk/backend.hpp"

#include "common/log.hpp"
#include "shell/gtk/bridge_scripts.hpp"

namespace quorvane::shell::gtk {

namespace {

using UserScript = Unique<WebKitUserScript*, webkit_user_script_unref>;
using Uri = Unique<GUri*, g_uri_unref>;

}  // namespace

void GtkBackend::create_web_context() {
  const auto& config = config_;
  GRef<WebKitWebsiteDataManager> data;
  if (config.windows.empty() || !config.windows.front().incognito) {
    // Pages keep their cookies and storage between runs, under the application's own folders.
    const GText data_dir(g_build_filename(g_get_user_data_dir(), config.identifier.c_str(), nullptr));
    const GText cache_dir(g_build_filename(g_get_user_cache_dir(), config.identifier.c_str(), nullptr));
    data = GRef<WebKitWebsiteDataManager>(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.get(), "base-cache-directory",
        cache_dir.get(), nullptr)));
    const GText cookies(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 cookies.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    data = GRef<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
  }
  webkit_website_data_manager_set_tls_errors_policy(data.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);
  web_context_ = GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));

  webkit_web_context_register_uri_scheme(
      web_context_.get(), local_scheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkBackend*>(self)->local_request(request); },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, local_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, local_scheme);

  if (const auto ca = config::test_ca_file(); !ca.empty()) {
    GErrorRef error;
    test_ca_ = GRef<GTlsDatabase>(g_tls_file_database_new(std::string(ca).c_str(), error.put()));
  }
}

std::expected<void, std::string> GtkBackend::create_web_view(WindowState& w) {
  // The page API in the page's own world, in every frame; the bridge in the isolated world, top
  // frame only; the message handler only in the isolated world.
  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string api = host_->page_api_script(transport_script());
  UserScript api_script(webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                           nullptr));
  const std::string bridge(bridge_script());
  UserScript bridge_user_script(webkit_user_script_new_for_world(
      bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      bridge_world, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), bridge_user_script.get());
  webkit_user_content_manager_add_script(content.get(), api_script.get());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), message_handler,
                                                                              bridge_world)) {
    return std::unexpected("the page message handler cannot be registered");
  }
  const std::string signal = std::string("script-message-with-reply-received::") + message_handler;
  g_signal_connect(content.get(), signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto& w = *static_cast<WindowState*>(data);
                     w.backend->page_message(w, value, reply);
                     return TRUE;
                   }),
                   &w);

  const GRef<WebKitSettings> owned_settings(webkit_settings_new());
  WebKitSettings* settings = owned_settings.get();
  webkit_settings_set_enable_javascript(settings, TRUE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                        "user-content-manager", content.get(), "settings", settings, nullptr));
  // New windows never exist: web addresses the user asked for open in the user's browser,
  // everything else is dropped.
  g_signal_connect(w.view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
                     auto& w = *static_cast<WindowState*>(data);
                     w.backend->new_window_request(w, action);
                     return nullptr;
                   }),
                   &w);
  return {};
}

void GtkBackend::page_message(WindowState& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!jsc_value_is_string(value)) return;  // the bridge sends only texts; nothing to answer
  const GText sent(jsc_value_to_string(value));
  // The sender is the top document of this web view: the bridge exists in no other frame. It is
  // judged by the address its own document committed with; the engine's current address may
  // already name the next document.
  const auto judged = w.tokens.judge(sent.get());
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
  auto answer = [this, pending](std::string text) {
    auto deliver = [pending, text = std::move(text)] {
      GRef<JSCValue> result(jsc_value_new_string(pending->context.get(), text.c_str()));
      webkit_script_message_reply_return_value(pending->reply.get(), result.get());
    };
    if (on_loop_thread()) {
      deliver();
    } else {
      post(std::move(deliver));
    }
  };
  if (!judged.current) {
    // A document that is gone, being replaced, or back from the cache with its old token: its
    // call is not run, and its promise settles with an error rather than never.
    host_->earlier_document_message(std::string(*judged.message), std::move(answer));
    return;
  }
  const access::Origin origin = judged.address.empty() ? access::Origin(access::RemoteOrigin{""})
                                                       : access::origin_of(judged.address, local_origin_address);
  host_->page_message(w.label, w.label, origin, std::string(*judged.message), std::move(answer));
}

void GtkBackend::page_navigated(WindowState& w) {
  // The committed document's bridge gets its own token, bound to the address it committed with;
  // the engine runs this after the commit, in the new document. The token travels as an argument,
  // never as part of the script's source.
  const char* uri = webkit_web_view_get_uri(w.view);
  w.tokens.committed(new_bridge_token(), uri ? uri : "");
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "token", g_variant_new_string(w.tokens.current().c_str()));
  const auto body = token_function();
  webkit_web_view_call_async_javascript_function(w.view, body.data(), static_cast<gssize>(body.size()),
                                                 g_variant_builder_end(&arguments), bridge_world, nullptr, nullptr,
                                                 nullptr, nullptr);
  host_->page_navigated(window_label(w));
}

void GtkBackend::local_request(WebKitURISchemeRequest* request) {
  const Uri uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr));
  const bool ours = uri && g_uri_get_host(uri.get()) && std::string_view(g_uri_get_host(uri.get())) == "localhost" &&
                    g_uri_get_port(uri.get()) == -1;
  const std::string path = uri ? g_uri_get_path(uri.get()) : "";
  const auto response = ours ? host_->local_request(path) : std::nullopt;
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

bool GtkBackend::tls_failure(WindowState& w, const char* uri, GTlsCertificate* certificate) {
  // Only test and demo builds carry a certificate authority of their own; release builds trust
  // the system store alone, which the engine has already applied.
  if (!test_ca_ || !uri || !certificate) return false;
  const Uri parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return false;
  const std::string host = g_uri_get_host(parsed.get()) ? g_uri_get_host(parsed.get()) : "";
  const int port = g_uri_get_port(parsed.get());
  if (host.empty()) return false;
  GRef<GSocketConnectable> identity(g_network_address_new(host.c_str(), static_cast<guint16>(port > 0 ? port : 443)));
  GErrorRef error;
  const GTlsCertificateFlags flags =
      g_tls_database_verify_chain(test_ca_.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                  identity.get(), nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, error.put());
  if (error) return false;
  if (flags != 0) return false;
  webkit_web_context_allow_tls_certificate_for_host(web_context_.get(), certificate, host.c_str());
  w.tokens.retire();
  webkit_web_view_load_uri(w.view, uri);
  return true;
}

namespace {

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

}  // namespace

bool GtkBackend::load_failed(WindowState& w, const char* uri, const GError* error) {
  if (!uri) return false;
  const LoadFailure failure = load_failure_of(error);
  if (failure == LoadFailure::other && error) {
    log::info("navigation", "window " + w.label + ": a load failed (" + g_quark_to_string(error->domain) + " " +
                                std::to_string(error->code) + ")");
  }
  // The previous document stays when the error page is kept out, so nothing was replaced.
  return host_->main_document_failed(w.label, uri, failure, false);
}

bool GtkBackend::response_decision(WindowState& w, WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  if (!response || webkit_uri_response_get_status_code(response) < 500) return FALSE;
  const char* uri = webkit_uri_response_get_uri(response);
  if (!uri) return FALSE;
  // A 5xx answer never becomes the shown document when the shell takes over; the engine then
  // ends the load as interrupted by this decision, which shows no page of its own.
  if (!host_->main_document_failed(w.label, uri, LoadFailure::server_error, false)) return FALSE;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

void GtkBackend::document_started(WindowState& w) {
  if (const char* uri = webkit_web_view_get_uri(w.view)) host_->main_document_started(w.label, uri);
}

void GtkBackend::document_shown(WindowState& w) {
  if (const char* uri = webkit_web_view_get_uri(w.view)) host_->main_document_shown(w.label, uri);
}

void GtkBackend::navigate(std::string_view label, std::string_view address) {
  auto* w = find(label);
  if (!w) return;
  // A navigation of the shell's own: the shown document's calls lose their rights now, not at the
  // next commit, since the engine already names the new address.
  w->tokens.retire();
  webkit_web_view_load_uri(w->view, std::string(address).c_str());
}

bool GtkBackend::end_web_process(std::string_view label) {
  auto* w = find(label);
  if (!w) return false;
  webkit_web_view_terminate_web_process(w->view);
  return true;
}

void GtkBackend::web_process_ended(WindowState& w, WebKitWebProcessTerminationReason reason) {
  // The document went with its process: its calls lose their rights, and no event waits for it.
  w.tokens.retire();
  w.navigating = false;
  ProcessEnd end = ProcessEnd::crashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) end = ProcessEnd::out_of_memory;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) end = ProcessEnd::ended_by_shell;
  host_->web_process_ended(w.label, end);
}

void GtkBackend::web_process_responsive(WindowState& w) {
  host_->web_process_responsive(w.label, webkit_web_view_get_is_web_process_responsive(w.view));
}

std::expected<void, std::string> GtkBackend::eval(std::string_view label, std::string_view script) {
  auto* w = find(label);
  if (!w) return std::unexpected("window not found");
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

void GtkBackend::deliver_to_page(std::string_view label, std::string message) {
  auto* w = find(label);
  if (!w || w->navigating) return;
  // The text travels as an argument, never as part of the script's source.
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "text", g_variant_new_string(message.c_str()));
  const auto body = deliver_function();
  webkit_web_view_call_async_javascript_function(w->view, body.data(), static_cast<gssize>(body.size()),
                                                 g_variant_builder_end(&arguments), bridge_world, nullptr, nullptr,
                                                 nullptr, nullptr);
}

void GtkBackend::new_window_request(WindowState& w, WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || !host_) return;
  // The engine names no source frame for a new window; the opener judged is the top document, and
  // a user's click is what WebKit reports as a gesture. While a navigation is under way the address
  // may already be the next document's, so nothing opens.
  const char* top = webkit_web_view_get_uri(w.view);
  const BrowserRequest asked{uri, webkit_navigation_action_is_user_gesture(action) != FALSE, true,
                             w.navigating || !top ? access::Origin(access::RemoteOrigin{""})
                                                  : access::origin_of(top, local_origin_address)};
  if (!host_->opens_in_browser(w.label, asked)) return;
  GErrorRef error;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, error.put()))
    log::warning("navigation", std::string("the browser could not be started: ") + (error ? error->message : "unknown"));
}

}  // namespace quorvane::shell::gtk
