// What the Windows backend reads from a finished navigation of the top document.
#include "shell/win32/navigation.hpp"

#include <gtest/gtest.h>

#include "shell/win32/webview2.hpp"

namespace quorvane::shell::win32 {
namespace {

TEST(Win32Navigation, FailuresAndAnswersAsTheShellSeesThem) {
  const struct {
    bool success;
    int status;
    int http;
    std::optional<LoadFailure> failure;
    bool replaced;
  } cases[] = {
      {true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200, std::nullopt, false},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 404, std::nullopt, false},  // the server is there
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 503, LoadFailure::server_error, true},
      {true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 500, LoadFailure::server_error, true},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, 0, LoadFailure::name_not_resolved, true},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0, LoadFailure::connection_refused, true},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, 0, LoadFailure::timed_out, true},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, 0, LoadFailure::connection_lost, true},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE, 0, LoadFailure::connection_lost, true},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, 0, LoadFailure::tls, true},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, 0, LoadFailure::tls, true},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT, 0, LoadFailure::tls, true},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0, LoadFailure::cancelled, false},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED, 0, LoadFailure::other, true},
  };
  for (const auto& c : cases) {
    const auto outcome = read_navigation(c.success, c.status, c.http);
    EXPECT_EQ(outcome.failure, c.failure) << c.status << " " << c.http;
    EXPECT_EQ(outcome.page_replaced, c.replaced) << c.status << " " << c.http;
  }
}

}  // namespace
}  // namespace quorvane::shell::win32
