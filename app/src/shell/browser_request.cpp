#include "shell/browser_request.hpp"

#include <cctype>

namespace quorvane::shell {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() <= prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::expected<void, std::string> check_browser_request(const access::Rules& rules, std::string_view window_label,
                                                       const BrowserRequest& request) {
  if (!starts_with_ignoring_case(request.address, "http://") && !starts_with_ignoring_case(request.address, "https://"))
    return std::unexpected("the address is not an http or https address");
  if (!request.user_initiated) return std::unexpected("the user did not ask for it");
  if (!request.from_top_document) return std::unexpected("a frame asked for it, not the top document");
  if (!access::admits_any(rules, window_label, window_label, request.opener))
    return std::unexpected("the page that asked for it is not one the access rules name");
  return {};
}

}  // namespace quorvane::shell
