#include "context.hpp"

namespace quorvane {

std::expected<Context, std::string> create_context() {
  auto config = config::parse_config(config::embedded_document());
  if (!config) return std::unexpected("the built-in configuration is unreadable: " + config.error());
  return Context{std::move(*config), config::default_window_icon(), local_page::embedded_table()};
}

}  // namespace quorvane
