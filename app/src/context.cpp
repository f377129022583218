#include "context.hpp"

namespace quorvane {

std::expected<Context, std::string> create_context() {
  auto config = config::parse_config(config::embedded_document());
  if (!config) return std::unexpected("the built-in configuration is unreadable: " + config.error());
  auto rules = access::built_in_rules(config->app_host, config->vendor_domain);
  if (!rules) return std::unexpected("the built-in access rules are unusable: " + rules.error());
  return Context{std::move(*config), config::default_window_icon(), local_page::embedded_table(), std::move(*rules)};
}

}  // namespace quorvane
