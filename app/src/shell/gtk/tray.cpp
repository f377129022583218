#include "shell/gtk/tray.hpp"

#include "shell/gtk/gobject_ref.hpp"

namespace quorvane::shell::gtk {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(App app, TrayIcon icon) {
  std::unique_ptr<Tray> tray(new Tray(std::move(app), std::move(icon)));
  tray->status_icon_ = gtk_status_icon_new();
  if (!tray->status_icon_) return std::unexpected("the tray icon cannot be created");
  const auto& picture = tray->icon_.icon;
  if (picture && picture->rgba.size() == std::size_t{picture->width} * picture->height * 4) {
    GBytesRef bytes(g_bytes_new(picture->rgba.data(), picture->rgba.size()));
    GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     static_cast<int>(picture->width),
                                                     static_cast<int>(picture->height),
                                                     static_cast<int>(picture->width * 4)));
    if (pixbuf) gtk_status_icon_set_from_pixbuf(tray->status_icon_, pixbuf.get());
  }
  gtk_status_icon_set_tooltip_text(tray->status_icon_, tray->icon_.tooltip.c_str());
  gtk_status_icon_set_title(tray->status_icon_, tray->icon_.tooltip.c_str());
  tray->build_menu();
  tray->connect_signals();
  gtk_status_icon_set_visible(tray->status_icon_, TRUE);
  return tray;
}

Tray::~Tray() {
  if (status_icon_) {
    g_signal_handlers_disconnect_by_data(status_icon_, this);
    gtk_status_icon_set_visible(status_icon_, FALSE);
    g_object_unref(status_icon_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

void Tray::hide() { gtk_status_icon_set_visible(status_icon_, FALSE); }

void Tray::build_menu() {
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  for (const auto& item : icon_.menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    g_object_set_data_full(G_OBJECT(entry), "quorvane-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer data) {
                       auto& tray = *static_cast<Tray*>(data);
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "quorvane-id"));
                       if (tray.icon_.on_menu && id) tray.icon_.on_menu(tray.app_, id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
  }
  gtk_widget_show_all(menu_);
}

void Tray::connect_signals() {
  g_signal_connect(status_icon_, "button-press-event",
                   G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto& tray = *static_cast<Tray*>(data);
                     if (event->type == GDK_2BUTTON_PRESS) {
                       tray.deliver(event, TrayEvent::Kind::double_click, TrayEvent::ButtonState::pressed);
                     } else if (event->type == GDK_BUTTON_PRESS) {
                       tray.deliver(event, TrayEvent::Kind::click, TrayEvent::ButtonState::pressed);
                     }
                     return TRUE;
                   }),
                   this);
  g_signal_connect(status_icon_, "button-release-event",
                   G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto& tray = *static_cast<Tray*>(data);
                     const bool opens_menu = event->button == 3 || (event->button == 1 && tray.icon_.menu_on_left_click);
                     if (opens_menu && !tray.icon_.menu.empty()) {
                       gtk_menu_popup_at_pointer(GTK_MENU(tray.menu_), reinterpret_cast<GdkEvent*>(event));
                     }
                     tray.deliver(event, TrayEvent::Kind::click, TrayEvent::ButtonState::released);
                     return TRUE;
                   }),
                   this);
}

void Tray::deliver(GdkEventButton* event, TrayEvent::Kind kind, TrayEvent::ButtonState state) {
  TrayEvent e;
  e.kind = kind;
  e.button = event->button == 1 ? TrayEvent::Button::left
             : event->button == 3 ? TrayEvent::Button::right
                                  : TrayEvent::Button::middle;
  e.state = state;
  e.x = event->x_root;
  e.y = event->y_root;
  GdkRectangle area{};
  if (gtk_status_icon_get_geometry(status_icon_, nullptr, &area, nullptr))
    e.icon = Rect{double(area.x), double(area.y), double(area.width), double(area.height)};
  if (icon_.on_tray) icon_.on_tray(app_, e);
}

G_GNUC_END_IGNORE_DEPRECATIONS

bool Tray::set_tooltip(std::string tooltip) {
  icon_.tooltip = std::move(tooltip);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // The title stays the program's name: it names the icon's window, not its state.
  gtk_status_icon_set_tooltip_text(status_icon_, icon_.tooltip.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  return true;
}

}  // namespace quorvane::shell::gtk
