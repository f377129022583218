// The windows: each a toplevel holding one web view, its state, and the queries pages may make.
#include "shell/gtk/backend.hpp"

#include <gdk/gdkx.h>

namespace quorvane::shell::gtk {

namespace {

bool carries_files(GdkDragContext* drag) {
  for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next) {
    const GText name(gdk_atom_name(GDK_POINTER_TO_ATOM(t->data)));
    if (name && std::string_view(name.get()) == "text/uri-list") return true;
  }
  return false;
}

ScreenArea physical(const GdkRectangle& area, int scale) {
  return {{area.x * scale, area.y * scale}, {area.width * scale, area.height * scale}};
}

Monitor describe_monitor(GdkMonitor* monitor) {
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  // GTK 3 scales by whole numbers only; the fact is fractional so every target reports it alike.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{.name = model ? std::optional<std::string>(model) : std::nullopt,
                 .area = physical(area, scale),
                 .work_area = physical(work, scale),
                 .scale_factor = static_cast<double>(scale),
                 .primary = gdk_monitor_is_primary(monitor) != FALSE};
}

}  // namespace

WindowState* GtkBackend::find(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::expected<void, std::string> GtkBackend::create_window(const config::WindowConfig& config,
                                                           const std::optional<config::Icon>& icon) {
  if (find(config.label)) return std::unexpected("a window labelled " + config.label + " already exists");
  auto state = std::make_unique<WindowState>();
  WindowState& w = *state;
  w.backend = this;
  w.label = config.label;

  auto webview = create_web_view(config.label);
  if (!webview) return std::unexpected(webview.error());
  w.webview = std::move(*webview);
  WebKitWebView* view = w.webview->widget();

  w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w.window, config.title.c_str());
  if (config.width > 0 && config.height > 0) gtk_window_set_default_size(w.window, config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(w.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(w.window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(w.window, config.resizable);
  if (icon) {
    GRef<GdkPixbuf> picture(gdk_pixbuf_new_from_bytes(
        GBytesRef(g_bytes_new(icon->rgba.data(), icon->rgba.size())).get(), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(icon->width), static_cast<int>(icon->height), static_cast<int>(icon->width * 4)));
    gtk_window_set_icon(w.window, picture.get());
  }
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(view));

  if (!config.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(view));
  // Files dropped on the window stay with the shell: the page never receives them.
  g_signal_connect(view, "drag-motion",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) -> gboolean {
                     if (!carries_files(drag)) return FALSE;
                     gdk_drag_status(drag, GdkDragAction(0), time);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "drag-drop",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) -> gboolean {
                     if (!carries_files(drag)) return FALSE;
                     gtk_drag_finish(drag, FALSE, FALSE, time);
                     return TRUE;
                   }),
                   nullptr);

  g_signal_connect(w.window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     static_cast<WindowState*>(data)->state = event->new_window_state;
                     return FALSE;
                   }),
                   &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& w = *static_cast<WindowState*>(data);
                     w.backend->window_destroyed(w);
                   }),
                   &w);

  windows_.emplace(config.label, std::move(state));
  w.webview->load(config.url);
  if (config.maximized) gtk_window_maximize(w.window);
  if (config.fullscreen) gtk_window_fullscreen(w.window);
  gtk_widget_show(GTK_WIDGET(view));
  if (config.visible) {
    gtk_widget_show(GTK_WIDGET(w.window));
    if (config.focus) gtk_window_present(w.window);
  }
  return {};
}

void GtkBackend::window_destroyed(WindowState& w) {
  const auto it = windows_.find(w.label);
  if (it == windows_.end()) return;
  auto state = std::move(it->second);
  windows_.erase(it);
  if (!cleaning_ && windows_.empty() && gtk_main_level() > 0) gtk_main_quit();
}

std::expected<void, std::string> GtkBackend::show(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::unexpected("window not found");
  gtk_widget_show(GTK_WIDGET(w->window));
  return {};
}

std::expected<void, std::string> GtkBackend::unminimize(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::unexpected("window not found");
  gtk_window_deiconify(w->window);
  return {};
}

std::expected<void, std::string> GtkBackend::set_focus(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::unexpected("window not found");
  // The window manager honours a focus request only with a current X server time.
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w->window));
  guint32 time = GDK_CURRENT_TIME;
  if (native && GDK_IS_X11_WINDOW(native)) time = gdk_x11_get_server_time(native);
  gtk_window_present_with_time(w->window, time);
  return {};
}

std::expected<bool, std::string> GtkBackend::is_fullscreen(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::unexpected("window not found");
  return (w->state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

std::expected<void, std::string> GtkBackend::set_fullscreen(std::string_view label, bool fullscreen) {
  auto* w = find(label);
  if (!w) return std::unexpected("window not found");
  if (fullscreen) {
    gtk_window_fullscreen(w->window);
  } else {
    gtk_window_unfullscreen(w->window);
  }
  return {};
}

std::expected<WindowFacts, std::string> GtkBackend::window_facts(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::unexpected("Window " + std::string(label) + " not found.");
  GtkWindow* win = w->window;
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(win));
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(win));
  GdkRectangle frame{};  // the window with its decorations; empty before it is mapped
  int inner_x = 0, inner_y = 0;
  if (native) {
    gdk_window_get_frame_extents(native, &frame);
    gdk_window_get_origin(native, &inner_x, &inner_y);
  }
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(win)), native)
                               : nullptr;
  const char* title = gtk_window_get_title(win);
  return WindowFacts{
      .title = title ? title : "",
      .maximized = (w->state & GDK_WINDOW_STATE_MAXIMIZED) != 0,
      .minimized = (w->state & GDK_WINDOW_STATE_ICONIFIED) != 0,
      .fullscreen = (w->state & GDK_WINDOW_STATE_FULLSCREEN) != 0,
      .focused = gtk_window_is_active(win) != FALSE,
      .visible = gtk_widget_get_visible(GTK_WIDGET(win)) != FALSE,
      .decorated = gtk_window_get_decorated(win) != FALSE,
      .resizable = gtk_window_get_resizable(win) != FALSE,
      .maximizable = gtk_window_get_resizable(win) != FALSE,
      .minimizable = true,
      .closable = gtk_window_get_deletable(win) != FALSE,
      .enabled = gtk_widget_get_sensitive(GTK_WIDGET(win)) != FALSE,
      .always_on_top = w->always_on_top,
      .inner_size = {gtk_widget_get_allocated_width(GTK_WIDGET(w->webview->widget())) * scale,
                     gtk_widget_get_allocated_height(GTK_WIDGET(w->webview->widget())) * scale},
      .outer_size = {frame.width * scale, frame.height * scale},
      .inner_position = {inner_x * scale, inner_y * scale},
      .outer_position = {frame.x * scale, frame.y * scale},
      .scale_factor = static_cast<double>(scale),
      .theme = dark ? Theme::dark : Theme::light,
      .monitor = monitor ? std::optional<Monitor>(describe_monitor(monitor)) : std::nullopt};
}

std::vector<std::string> GtkBackend::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_) labels.push_back(label);
  return labels;
}

std::vector<Monitor> GtkBackend::monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    out.push_back(describe_monitor(gdk_display_get_monitor(display, i)));
  }
  return out;
}

std::expected<PhysicalPosition, std::string> GtkBackend::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
  if (!pointer) return std::unexpected("The cursor position is not available.");
  GdkScreen* screen = nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  const int scale = screen ? gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)) : 1;
  return PhysicalPosition{x * scale, y * scale};
}

std::expected<void, std::string> GtkBackend::toggle_maximize(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::unexpected("Window " + std::string(label) + " not found.");
  if (!gtk_window_get_resizable(w->window)) return {};
  if (w->state & GDK_WINDOW_STATE_MAXIMIZED) {
    gtk_window_unmaximize(w->window);
  } else {
    gtk_window_maximize(w->window);
  }
  return {};
}

}  // namespace quorvane::shell::gtk
