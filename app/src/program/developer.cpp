#include "program/developer.hpp"

#include <algorithm>

#include "common/fatal.hpp"
#include "common/http_url.hpp"
#include "common/log.hpp"

namespace quorvane {

std::expected<std::optional<AppUrl>, std::string> find_app_url(std::span<const std::string> args) {
  constexpr std::string_view option = "--app-url";
  std::optional<std::string> given;
  // The first element is the program itself.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == option) {
      if (i + 1 >= args.size()) return std::unexpected("--app-url needs an http or https address");
      given = args[++i];
    } else if (args[i].starts_with(std::string(option) + "=")) {
      given = args[i].substr(option.size() + 1);
    }
  }
  if (!given) return std::nullopt;
  const auto url = parse_url(*given);
  if (!url || url->host.empty())
    return std::unexpected("--app-url " + *given + " is not an http or https address" +
                           (url ? std::string() : ": " + url.error()));
  const auto& host = url->host;
  const bool address = host.starts_with('[') ||
                       std::ranges::all_of(host, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  if (address) return std::unexpected("--app-url " + *given + " names an IP address: give a host name such as localhost");
  std::string pattern = url->scheme + "://" + host;
  std::string origin = pattern;
  if (url->explicit_port) origin += ":" + std::to_string(url->port);
  return AppUrl{url->text(), std::move(origin), std::move(pattern)};
}

std::expected<void, std::string> serve_from(Context& context, const AppUrl& url) {
  auto& config = context.config;
  for (auto& window : config.windows)
    if (window.label == "main") window.url = url.address;
  const std::string app_origin = "https://" + config.app_host;
  auto capabilities = access::built_in_capabilities(config.app_host, config.vendor_domain);
  for (auto& capability : capabilities)
    if (std::ranges::find(capability.remote, app_origin) != capability.remote.end()) capability.remote.push_back(url.pattern);
  auto rules = access::Rules::resolve(access::built_in_definitions(), capabilities);
  if (!rules) return std::unexpected("the access rules do not take " + url.pattern + ": " + rules.error());
  context.rules = std::move(*rules);
  return {};
}

void take_app_url(Context& context, std::span<const std::string> args, bool developer_build) {
  const auto url = find_app_url(args);
  if (!developer_build) {
    if (!url || *url) log::warning("start", "--app-url is ignored: only a developer build opens another application address");
    return;
  }
  if (!url) fatal(url.error());
  if (!*url) return;
  if (auto served = serve_from(context, **url); !served) fatal(served.error());
  log::info("start", "developer build: the application is " + (*url)->address);
}

}  // namespace quorvane
