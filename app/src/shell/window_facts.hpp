#pragma once
// What a backend reports about its windows and the screens, as plain data. The page API's window
// queries are answered from these facts by one portable table (window_operations.hpp), so every
// target answers the same JSON shapes.
#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::shell {

// Physical pixels throughout: what the page sees does not depend on a target's own unit.
struct PhysicalSize {
  std::int64_t width = 0, height = 0;
};
struct PhysicalPosition {
  std::int64_t x = 0, y = 0;
};
struct ScreenArea {
  PhysicalPosition position;
  PhysicalSize size;
};

struct Monitor {
  std::optional<std::string> name;  // none when the system names no model or device
  ScreenArea area;
  ScreenArea work_area;  // the area without task bars and panels
  // Device pixels per logical pixel. Fractional (1.25, 1.5) where the system scales by fractions:
  // a whole number would misstate such a screen.
  double scale_factor = 1.0;
  bool primary = false;
};

enum class Theme { light, dark };

struct WindowFacts {
  std::string title;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;
  bool visible = false;
  bool decorated = false;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = false;
  bool closable = false;
  bool enabled = false;
  bool always_on_top = false;
  PhysicalSize inner_size;  // the web view's area
  PhysicalSize outer_size;  // with the frame
  PhysicalPosition inner_position;
  PhysicalPosition outer_position;
  double scale_factor = 1.0;
  Theme theme = Theme::light;
  std::optional<Monitor> monitor;  // the monitor the window is on, when the system tells
};

}  // namespace quorvane::shell
