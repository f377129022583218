// What the web views share: their web context with the pages' stored data, the local scheme,
// test-only TLS trust; and each window's web view, wired to the shell.
#include "shell/gtk/backend.hpp"

namespace quorvane::shell::gtk {

namespace {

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

std::expected<std::unique_ptr<WebView>, std::string> GtkBackend::create_web_view(const std::string& label) {
  WebViewEvents events;
  events.message = [this, label](std::string message, access::Origin origin, Reply reply) {
    host_->page_message(label, label, origin, std::move(message), std::move(reply));
  };
  events.earlier_document_message = [this](std::string message, Reply reply) {
    host_->earlier_document_message(std::move(message), std::move(reply));
  };
  events.engine = [this, label](const EngineEvent& event) { return host_->engine_event(label, event); };
  events.new_window = [this, label](const BrowserRequest& request) { return host_->opens_in_browser(label, request); };
  events.trust_certificate = [this](const char* address, GTlsCertificate* certificate) {
    return trust_certificate(address, certificate);
  };
  events.post = [this](std::function<void()> work) { post(std::move(work)); };
  const WebViewSettings settings{web_context_.get(), host_->page_api_script(transport_script()),
                                 local_origin_address, label};
  return WebView::create(settings, std::move(events));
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

bool GtkBackend::trust_certificate(const char* uri, GTlsCertificate* certificate) {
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
  return true;
}

std::expected<void, std::string> GtkBackend::eval(std::string_view label, std::string_view script) {
  auto* w = find(label);
  if (!w) return std::unexpected("window not found");
  w->webview->eval(script);
  return {};
}

void GtkBackend::navigate(std::string_view label, std::string_view address) {
  if (auto* w = find(label)) w->webview->load(address);
}

bool GtkBackend::end_web_process(std::string_view label) {
  auto* w = find(label);
  if (!w) return false;
  w->webview->end_page_process();
  return true;
}

void GtkBackend::deliver_to_page(std::string_view label, std::string message) {
  if (auto* w = find(label)) w->webview->deliver(message);
}

}  // namespace quorvane::shell::gtk
