#pragma once
// A page's request for a new window. No popup web view ever exists: a web address opens in the
// user's browser, and only when the user asked for it in the top document of a page the access
// rules name; a frame (an advertisement, an embedded foreign page) never opens a tab on its own.
#include <expected>
#include <string>
#include <string_view>

#include "access/access.hpp"

namespace quorvane::shell {

struct BrowserRequest {
  std::string address;     // what the page wants opened
  bool user_initiated;     // as the engine tells it (a click, a key), never as the page claims
  bool from_top_document;  // asked for by the top document, not by a frame inside it
  access::Origin opener;   // the origin of the document that asked
};

// Passes when the request opens in the browser; otherwise says why it is dropped.
std::expected<void, std::string> check_browser_request(const access::Rules& rules, std::string_view window_label,
                                                       const BrowserRequest& request);

}  // namespace quorvane::shell
