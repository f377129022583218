#include "shell/gtk/main_window.hpp"

#include <gdk/gdkx.h>

#include "shell/gtk/gobject_ref.hpp"

namespace quorvane::shell::gtk {

namespace {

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

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(const config::WindowConfig& config,
                                                                           const std::optional<config::Icon>& icon,
                                                                           std::function<void()> destroyed) {
  std::unique_ptr<MainWindow> self(new MainWindow(config, std::move(destroyed)));
  GtkWindow* window = self->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (!window) return std::unexpected("the window cannot be created");
  gtk_window_set_title(window, config.title.c_str());
  if (config.width > 0 && config.height > 0) gtk_window_set_default_size(window, config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, config.resizable);
  if (config.till_mode) gtk_window_set_decorated(window, FALSE);
  if (icon) {
    GRef<GdkPixbuf> picture(gdk_pixbuf_new_from_bytes(
        GBytesRef(g_bytes_new(icon->rgba.data(), icon->rgba.size())).get(), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(icon->width), static_cast<int>(icon->height), static_cast<int>(icon->width * 4)));
    gtk_window_set_icon(window, picture.get());
  }
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     static_cast<MainWindow*>(data)->state_ = event->new_window_state;
                     return FALSE;
                   }),
                   self.get());
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& self = *static_cast<MainWindow*>(data);
                     self.window_ = nullptr;
                     self.destroyed_();  // may end this object
                   }),
                   self.get());
  return self;
}

MainWindow::~MainWindow() {
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainWindow::attach(std::unique_ptr<WebView> webview) { webview_ = std::move(webview); }

void MainWindow::show_as_configured() {
  if (config_.maximized) gtk_window_maximize(window_);
  if (config_.fullscreen) gtk_window_fullscreen(window_);
  if (config_.visible) {
    gtk_widget_show(GTK_WIDGET(window_));
    if (config_.focus) gtk_window_present(window_);
  }
}

void MainWindow::close() { gtk_widget_destroy(GTK_WIDGET(window_)); }

void MainWindow::guard_close(std::function<bool()> may_close) {
  may_close_ = std::move(may_close);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto& self = *static_cast<MainWindow*>(data);
                     return self.may_close_ && !self.may_close_();
                   }),
                   this);
}

std::expected<void, std::string> MainWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

std::expected<void, std::string> MainWindow::unminimize() {
  gtk_window_deiconify(window_);
  return {};
}

std::expected<void, std::string> MainWindow::set_focus() {
  // The window manager honours a focus request only with a current X server time.
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  guint32 time = GDK_CURRENT_TIME;
  if (native && GDK_IS_X11_WINDOW(native)) time = gdk_x11_get_server_time(native);
  gtk_window_present_with_time(window_, time);
  return {};
}

std::expected<void, std::string> MainWindow::set_fullscreen(bool fullscreen) {
  if (fullscreen) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
  return {};
}

WindowFacts MainWindow::facts() const {
  GtkWindow* win = window_;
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
      .maximized = (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0,
      .minimized = (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0,
      .fullscreen = (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0,
      .focused = gtk_window_is_active(win) != FALSE,
      .visible = gtk_widget_get_visible(GTK_WIDGET(win)) != FALSE,
      .decorated = gtk_window_get_decorated(win) != FALSE,
      .resizable = gtk_window_get_resizable(win) != FALSE,
      .maximizable = gtk_window_get_resizable(win) != FALSE,
      .minimizable = true,
      .closable = gtk_window_get_deletable(win) != FALSE,
      .enabled = gtk_widget_get_sensitive(GTK_WIDGET(win)) != FALSE,
      .always_on_top = always_on_top_,
      .inner_size = {gtk_widget_get_allocated_width(GTK_WIDGET(webview_->widget())) * scale,
                     gtk_widget_get_allocated_height(GTK_WIDGET(webview_->widget())) * scale},
      .outer_size = {frame.width * scale, frame.height * scale},
      .inner_position = {inner_x * scale, inner_y * scale},
      .outer_position = {frame.x * scale, frame.y * scale},
      .scale_factor = static_cast<double>(scale),
      .theme = dark ? Theme::dark : Theme::light,
      .monitor = monitor ? std::optional<Monitor>(describe_monitor(monitor)) : std::nullopt};
}

void MainWindow::toggle_maximize() {
  if (!gtk_window_get_resizable(window_)) return;
  if (state_ & GDK_WINDOW_STATE_MAXIMIZED) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

std::vector<Monitor> all_monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    out.push_back(describe_monitor(gdk_display_get_monitor(display, i)));
  }
  return out;
}

}  // namespace quorvane::shell::gtk
