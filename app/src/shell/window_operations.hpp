#pragma once
// The page API's window operations ("title", "is_maximized", "current_monitor", ...): one table
// that turns each name into its JSON answer from the backend's typed facts.
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/command_call.hpp"
#include "shell/window_facts.hpp"

namespace quorvane::shell {

class Backend;

// Every operation a page may reach, on every target. Operations no desktop target can answer are
// not in it, so pages are not offered them.
std::span<const std::string_view> window_operation_names();

// The answer of `operation` for the window `label`; an error text for a window that does not exist
// or an operation that is not in the table.
Answer window_operation(Backend& backend, std::string_view label, std::string_view operation);

// {"name", "size", "position", "workArea": {"size", "position"}, "scaleFactor"}.
nlohmann::json monitor_json(const Monitor& monitor);

}  // namespace quorvane::shell
