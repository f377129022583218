#include "shell/gtk/web_context.hpp"

namespace quorvane::shell::gtk {

namespace {

using Uri = Unique<GUri*, g_uri_unref>;

}  // namespace

WebContext::WebContext(const config::Config& config, void (*local_request)(WebKitURISchemeRequest* request))
    : local_request_(local_request) {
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
  context_ = GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));

  webkit_web_context_register_uri_scheme(
      context_.get(), local_scheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<WebContext*>(self)->local_request_(request); },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, local_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, local_scheme);

  if (const auto ca = config::test_ca_file(); !ca.empty()) {
    GErrorRef error;
    test_ca_ = GRef<GTlsDatabase>(g_tls_file_database_new(std::string(ca).c_str(), error.put()));
  }
}

bool WebContext::trust_certificate(const char* uri, GTlsCertificate* certificate) {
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
  webkit_web_context_allow_tls_certificate_for_host(context_.get(), certificate, host.c_str());
  return true;
}

}  // namespace quorvane::shell::gtk
