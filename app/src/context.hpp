#pragma once
// The built-in context: everything the build embeds, created once at start-up and read-only after.
#include <expected>
#include <string>

#include "access/access.hpp"
#include "config/config.hpp"
#include "config/till_settings.hpp"
#include "local_page/local_page.hpp"

namespace quorvane {

struct Context {
  config::Config config;
  config::Icon default_window_icon;
  local_page::Table local_pages;
  access::Rules rules;
  config::TillSettings till;  // set from the policies once they are read
};

std::expected<Context, std::string> create_context();

}  // namespace quorvane
