#include "shell/shell_commands.hpp"

#include <array>
#include <string>

#include "config/bundle_record.hpp"
#include "shell/events.hpp"
#include "shell/shell.hpp"
#include "shell/window_operations.hpp"

namespace quorvane::shell {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 4> event_operations{"emit", "emit_to", "listen", "unlisten"};

// Permission identifiers spell the operation with hyphens: "core:window:allow-is-maximized".
std::string permission_of(std::string_view area, std::string_view operation) {
  std::string out = "core:" + std::string(area) + ":allow-" + std::string(operation);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// For "app" and "shell_version" the name is "plugin:app|shell_version" and the permission
// "core:app:allow-shell-version"; only the permission swaps underscores for hyphens.
Command area_command(std::string_view area, std::string_view operation, std::function<Answer(Invocation&)> handler) {
  return Command{"plugin:" + std::string(area) + "|" + std::string(operation), permission_of(area, operation),
                 Command::Runs::on_loop, std::move(handler)};
}

const json& arguments(const Invocation& invocation) {
  // Static, because a reference to it is returned when the payload holds no JSON; callers then see
  // a null value.
  static const json none;
  const json* args = std::get_if<json>(&invocation.call.payload);
  return args ? *args : none;
}

Answer window_operation(Invocation& invocation, std::string_view operation) {
  const json& args = arguments(invocation);
  // The calling window is the default; a "label" that is missing or not a string leaves it in
  // place.
  std::string label(invocation.window_label);
  if (args.is_object()) {
    if (const auto it = args.find("label"); it != args.end() && it->is_string()) label = it->get<std::string>();
  }
  auto window = invocation.app.webview_window(label);
  if (!window) return std::unexpected("Window " + label + " not found.");
  return window->query(operation);
}

}  // namespace

std::vector<Command> shell_commands() {
  std::vector<Command> out;
  auto constant = [&out](std::string_view operation, auto value) {
    out.push_back(area_command("app", operation, [value](Invocation&) -> Answer { return json(value); }));
  };
  out.push_back(area_command("app", "name", [](Invocation& i) -> Answer {
    return json(i.app.context().config.product_name);
  }));
  out.push_back(area_command("app", "version", [](Invocation& i) -> Answer {
    return json(i.app.context().config.version);
  }));
  out.push_back(area_command("app", "identifier", [](Invocation& i) -> Answer {
    return json(i.app.context().config.identifier);
  }));
  constant("shell_version", QUORVANE_SHELL_VERSION);
  constant("bundle_type", config::recorded_bundle_type());
  constant("supports_multiple_windows", false);

  for (const auto operation : window_operation_names()) {
    out.push_back(area_command("window", operation,
                               [operation](Invocation& i) { return window_operation(i, operation); }));
  }
  out.push_back(area_command("webview", "internal_toggle_devtools",
                             [](Invocation& i) { return window_operation(i, "internal_toggle_devtools"); }));
  for (const auto operation : event_operations) {
    out.push_back(area_command("event", operation, [operation](Invocation& i) {
      return i.app.events().operation(i.window_label, operation, arguments(i));
    }));
  }
  return out;
}

}  // namespace quorvane::shell
