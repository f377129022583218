#pragma once
// The developer build: the program opens the application from a developer's own server
// (--app-url) and treats that origin as the application host. Other builds ignore the option.
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "context.hpp"

namespace quorvane {

struct AppUrl {
  std::string address;  // as given, e.g. "http://localhost:5173/"
  std::string origin;   // "scheme://host[:port]", as the log names it
  std::string pattern;  // "scheme://host": the access rules match host names on any port
};

// `--app-url <address>` or `--app-url=<address>`: nothing when absent, an error text when the
// address is not an absolute http or https address on a host name (the access rules match names,
// not IP addresses) or the option has no value.
std::expected<std::optional<AppUrl>, std::string> find_app_url(std::span<const std::string> args);

// The main window starts at the address, and its origin is granted what the application host's
// pages are granted.
std::expected<void, std::string> serve_from(Context& context, const AppUrl& url);

// What a start does with the command line's --app-url: the developer build takes it (a bad one
// ends the start), any other build logs once that it ignores it.
void take_app_url(Context& context, std::span<const std::string> args, bool developer_build);

}  // namespace quorvane
