// What the Windows backend reads from a finished navigation of the top document.
#include "shell/win32/navigation.hpp"

#include <gtest/gtest.h>

#include "shell/win32/webview2.hpp"

namespace quorvane::shell::win32 {
namespace {

// The events in the order reported, written as lines.
std::vector<std::string> lines(const std::vector<EngineEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) {
    if (const auto* status = std::get_if<engine::HttpStatus>(&event)) {
      out.push_back("status " + std::to_string(status->status) + (status->page_replaced ? " shown" : ""));
    } else if (std::holds_alternative<engine::Committed>(event)) {
      out.push_back("committed");
    } else if (const auto* failed = std::get_if<engine::Failed>(&event)) {
      out.push_back("failed: " + std::string(describe(failed->failure)) + (failed->page_replaced ? ", replaced" : ""));
    } else {
      out.push_back("?");
    }
  }
  return out;
}

TEST(Win32Navigation, FailuresAndAnswersAsTheShellSeesThem) {
  using Lines = std::vector<std::string>;
  const std::string refused = "failed: " + std::string(describe(LoadFailure::connection_refused)) + ", replaced";
  const struct {
    bool success;
    int status;
    int http;
    Lines events;
  } cases[] = {
      {true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200, {"status 200 shown", "committed"}},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 404, {"status 404 shown", "committed"}},  // the server is there
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 503, {"status 503 shown", "committed"}},
      {true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 500, {"status 500 shown", "committed"}},
      {true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 0, {"committed"}},  // a local page
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, 0, {"failed: the host name could not be resolved, replaced"}},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0, {refused}},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, 0, {"failed: the connection timed out, replaced"}},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, 0, {"failed: the connection failed, replaced"}},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE, 0, {"failed: the connection failed, replaced"}},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, 0, {"failed: the TLS certificate or handshake was refused, replaced"}},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, 0, {"failed: the TLS certificate or handshake was refused, replaced"}},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT, 0,
       {"failed: the TLS certificate or handshake was refused, replaced"}},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0, {"failed: the load was cancelled"}},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED, 0, {"failed: the load failed, replaced"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines(read_navigation("https://app.example.test/", c.success, c.status, c.http)), c.events)
        << c.status << " " << c.http;
  }
}

}  // namespace
}  // namespace quorvane::shell::win32
