#include "shell/win32/navigation.hpp"

#include "shell/win32/webview2.hpp"

namespace quorvane::shell::win32 {

namespace {

LoadFailure failure_of(int status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return LoadFailure::tls;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED: return LoadFailure::name_not_resolved;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT: return LoadFailure::connection_refused;
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT: return LoadFailure::timed_out;
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return LoadFailure::connection_lost;
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED: return LoadFailure::cancelled;
    default: return LoadFailure::other;
  }
}

}  // namespace

std::vector<EngineEvent> read_navigation(const std::string& address, bool is_success, int web_error_status,
                                         int http_status) {
  // The server's own page is shown by then, whatever the engine calls the navigation: a 404 is
  // "not successful", yet the application is there.
  if (http_status >= 100) return {engine::HttpStatus{address, http_status, true}, engine::Committed{address}};
  if (is_success) return {engine::Committed{address}};
  const LoadFailure failure = failure_of(web_error_status);
  // A cancelled navigation leaves the document that was shown; every other failure shows the
  // engine's error page.
  return {engine::Failed{address, failure, failure != LoadFailure::cancelled}};
}

}  // namespace quorvane::shell::win32
