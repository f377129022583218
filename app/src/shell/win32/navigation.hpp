#pragma once
// What a finished navigation of the top document reports, read from what WebView2 tells about it
// (kept apart from the engine's event so that it can be tested without one).
#include <string>
#include <vector>

#include "shell/engine_events.hpp"

namespace quorvane::shell::win32 {

// The events in the order they are reported; once the shell takes one over, the rest are dropped.
// `web_error_status` is a COREWEBVIEW2_WEB_ERROR_STATUS; `http_status` 0 when unknown.
std::vector<EngineEvent> read_navigation(const std::string& address, bool is_success, int web_error_status,
                                         int http_status);

}  // namespace quorvane::shell::win32
