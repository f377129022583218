#include "shell/window_operations.hpp"

#include <algorithm>
#include <ranges>
#include <string>
#include <vector>

#include "shell/backend.hpp"

namespace quorvane::shell {

namespace {

using nlohmann::json;

json size_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }
json position_json(PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }
json optional_monitor_json(const std::optional<Monitor>& monitor) {
  return monitor ? monitor_json(*monitor) : json(nullptr);
}

// Operations answered from one window's facts.
struct FactOperation {
  std::string_view name;
  json (*answer)(const WindowFacts&);
};

constexpr FactOperation fact_operations[] = {
    {"title", [](const WindowFacts& f) { return json(f.title); }},
    {"is_maximized", [](const WindowFacts& f) { return json(f.maximized); }},
    {"is_minimized", [](const WindowFacts& f) { return json(f.minimized); }},
    {"is_fullscreen", [](const WindowFacts& f) { return json(f.fullscreen); }},
    {"is_focused", [](const WindowFacts& f) { return json(f.focused); }},
    {"is_visible", [](const WindowFacts& f) { return json(f.visible); }},
    {"is_decorated", [](const WindowFacts& f) { return json(f.decorated); }},
    {"is_resizable", [](const WindowFacts& f) { return json(f.resizable); }},
    {"is_maximizable", [](const WindowFacts& f) { return json(f.maximizable); }},
    {"is_minimizable", [](const WindowFacts& f) { return json(f.minimizable); }},
    {"is_closable", [](const WindowFacts& f) { return json(f.closable); }},
    {"is_enabled", [](const WindowFacts& f) { return json(f.enabled); }},
    {"is_always_on_top", [](const WindowFacts& f) { return json(f.always_on_top); }},
    {"inner_size", [](const WindowFacts& f) { return size_json(f.inner_size); }},
    {"outer_size", [](const WindowFacts& f) { return size_json(f.outer_size); }},
    {"inner_position", [](const WindowFacts& f) { return position_json(f.inner_position); }},
    {"outer_position", [](const WindowFacts& f) { return position_json(f.outer_position); }},
    {"scale_factor", [](const WindowFacts& f) { return json(f.scale_factor); }},
    {"theme", [](const WindowFacts& f) { return json(f.theme == Theme::dark ? "dark" : "light"); }},
    {"current_monitor", [](const WindowFacts& f) { return optional_monitor_json(f.monitor); }},
};

// Operations about the screens or all windows, and the one that changes a window.
struct BackendOperation {
  std::string_view name;
  Answer (*answer)(Backend&, std::string_view label);
};

constexpr BackendOperation backend_operations[] = {
    {"get_all_windows", [](Backend& b, std::string_view) -> Answer { return json(b.window_labels()); }},
    {"available_monitors",
     [](Backend& b, std::string_view) -> Answer {
       json monitors = json::array();
       for (const Monitor& monitor : b.monitors()) monitors.push_back(monitor_json(monitor));
       return monitors;
     }},
    {"primary_monitor",
     [](Backend& b, std::string_view) -> Answer {
       const auto all = b.monitors();
       const auto primary = std::ranges::find_if(all, &Monitor::primary);
       return primary == all.end() ? json(nullptr) : monitor_json(*primary);
     }},
    {"cursor_position",
     [](Backend& b, std::string_view) -> Answer {
       const auto cursor = b.cursor_position();
       if (!cursor) return std::unexpected(cursor.error());
       return position_json(*cursor);
     }},
    {"internal_toggle_maximize",
     [](Backend& b, std::string_view label) -> Answer {
       if (auto toggled = b.toggle_maximize(label); !toggled) return std::unexpected(toggled.error());
       return json(nullptr);
     }},
};

}  // namespace

json monitor_json(const Monitor& monitor) {
  return {{"name", monitor.name ? json(*monitor.name) : json(nullptr)},
          {"size", size_json(monitor.area.size)},
          {"position", position_json(monitor.area.position)},
          {"workArea", {{"size", size_json(monitor.work_area.size)}, {"position", position_json(monitor.work_area.position)}}},
          {"scaleFactor", monitor.scale_factor}};
}

std::span<const std::string_view> window_operation_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& operation : fact_operations) out.push_back(operation.name);
    for (const auto& operation : backend_operations) out.push_back(operation.name);
    std::ranges::sort(out);
    return out;
  }();
  return names;
}

Answer window_operation(Backend& backend, std::string_view label, std::string_view operation) {
  if (!backend.has_window(label)) return std::unexpected("Window " + std::string(label) + " not found.");
  // The web view area's one operation: its window holds a single web view.
  if (operation == "internal_toggle_devtools") {
    if (auto toggled = backend.toggle_inspector(label); !toggled) return std::unexpected(toggled.error());
    return json(nullptr);
  }
  if (const auto found = std::ranges::find(fact_operations, operation, &FactOperation::name);
      found != std::ranges::end(fact_operations)) {
    const auto facts = backend.window_facts(label);
    if (!facts) return std::unexpected(facts.error());
    return found->answer(*facts);
  }
  if (const auto found = std::ranges::find(backend_operations, operation, &BackendOperation::name);
      found != std::ranges::end(backend_operations)) {
    return found->answer(backend, label);
  }
  return std::unexpected("The window operation " + std::string(operation) + " is not available on this system.");
}

}  // namespace quorvane::shell
