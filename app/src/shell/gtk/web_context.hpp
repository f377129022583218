#pragma once
// What the web views share: their web context with the pages' stored data, the local scheme, and
// the test-only TLS trust.
#include <webkit2/webkit2.h>

#include "config/config.hpp"
#include "shell/gtk/gobject_ref.hpp"

namespace quorvane::shell::gtk {

inline constexpr const char* local_scheme = "quorvane";
inline constexpr const char* local_origin_address = "quorvane://localhost/";

class WebContext {
 public:
  // Requests on the local scheme go to `local_request`.
  WebContext(const config::Config& config, void (*local_request)(WebKitURISchemeRequest* request));
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return context_.get(); }
  // The main document's certificate was refused: true when it is to be trusted and loaded again.
  bool trust_certificate(const char* uri, GTlsCertificate* certificate);

 private:
  void (*local_request_)(WebKitURISchemeRequest* request);
  GRef<WebKitWebContext> context_;
  GRef<GTlsDatabase> test_ca_;
};

}  // namespace quorvane::shell::gtk
