#pragma once
// What a finished navigation of the top document means for the shell, read from what WebView2
// reports about it (kept apart from the engine's event so that it can be tested without one).
#include <optional>

#include "shell/reconnect.hpp"

namespace quorvane::shell::win32 {

struct NavigationOutcome {
  std::optional<LoadFailure> failure;  // nothing: a document from its server is shown
  bool page_replaced = false;          // the engine shows a page of its own (or the 5xx page)
};

// `web_error_status` is a COREWEBVIEW2_WEB_ERROR_STATUS; `http_status` 0 when unknown.
NavigationOutcome read_navigation(bool is_success, int web_error_status, int http_status);

}  // namespace quorvane::shell::win32
