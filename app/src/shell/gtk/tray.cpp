// The tray icon and its menu (a GTK status icon on the X11 tray).
#include "shell/gtk/backend.hpp"


namespace quorvane::shell::gtk {

namespace {

void tray_event(TrayState& t, GdkEventButton* event, TrayEvent::Kind kind, TrayEvent::ButtonState state) {
  TrayEvent e;
  e.kind = kind;
  e.button = event->button == 1 ? TrayEvent::Button::left
             : event->button == 3 ? TrayEvent::Button::right
                                  : TrayEvent::Button::middle;
  e.state = state;
  e.x = event->x_root;
  e.y = event->y_root;
  GdkRectangle area{};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (gtk_status_icon_get_geometry(t.icon, nullptr, &area, nullptr)) e.icon = Rect{double(area.x), double(area.y), double(area.width), double(area.height)};
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (t.tray.on_tray) t.tray.on_tray(t.app, e);
}

}  // namespace

std::expected<void, std::string> GtkBackend::create_tray(App app, TrayIcon tray) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  auto state = std::make_unique<TrayState>(TrayState{std::move(app), std::move(tray)});
  TrayState& t = *state;
  t.icon = gtk_status_icon_new();
  if (!t.icon) return std::unexpected("the tray icon cannot be created");
  if (t.tray.icon && t.tray.icon->rgba.size() == std::size_t{t.tray.icon->width} * t.tray.icon->height * 4) {
    GBytesRef bytes(g_bytes_new(t.tray.icon->rgba.data(), t.tray.icon->rgba.size()));
    GRef<GdkPixbuf> picture(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                      static_cast<int>(t.tray.icon->width),
                                                      static_cast<int>(t.tray.icon->height),
                                                      static_cast<int>(t.tray.icon->width * 4)));
    if (picture) gtk_status_icon_set_from_pixbuf(t.icon, picture.get());
  }
  gtk_status_icon_set_tooltip_text(t.icon, t.tray.tooltip.c_str());
  gtk_status_icon_set_title(t.icon, t.tray.tooltip.c_str());

  t.menu = gtk_menu_new();
  g_object_ref_sink(t.menu);
  for (const auto& item : t.tray.menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    g_object_set_data_full(G_OBJECT(entry), "quorvane-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer data) {
                       auto& t = *static_cast<TrayState*>(data);
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "quorvane-id"));
                       if (t.tray.on_menu && id) t.tray.on_menu(t.app, id);
                     }),
                     &t);
    gtk_menu_shell_append(GTK_MENU_SHELL(t.menu), entry);
  }
  gtk_widget_show_all(t.menu);

  g_signal_connect(t.icon, "button-press-event",
                   G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto& t = *static_cast<TrayState*>(data);
                     if (event->type == GDK_2BUTTON_PRESS) {
                       tray_event(t, event, TrayEvent::Kind::double_click, TrayEvent::ButtonState::pressed);
                     } else if (event->type == GDK_BUTTON_PRESS) {
                       tray_event(t, event, TrayEvent::Kind::click, TrayEvent::ButtonState::pressed);
                     }
                     return TRUE;
                   }),
                   &t);
  g_signal_connect(t.icon, "button-release-event",
                   G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto& t = *static_cast<TrayState*>(data);
                     const bool opens_menu = event->button == 3 || (event->button == 1 && t.tray.menu_on_left_click);
                     if (opens_menu && !t.tray.menu.empty()) {
                       gtk_menu_popup_at_pointer(GTK_MENU(t.menu), reinterpret_cast<GdkEvent*>(event));
                     }
                     tray_event(t, event, TrayEvent::Kind::click, TrayEvent::ButtonState::released);
                     return TRUE;
                   }),
                   &t);
  gtk_status_icon_set_visible(t.icon, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  trays_.push_back(std::move(state));
  return {};
}

std::expected<void, std::string> GtkBackend::set_tray_tooltip(std::string_view id, std::string tooltip) {
  for (auto& t : trays_) {
    if (t->tray.id != id) continue;
    t->tray.tooltip = std::move(tooltip);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // The title stays the program's name: it names the icon's window, not its state.
    gtk_status_icon_set_tooltip_text(t->icon, t->tray.tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    return {};
  }
  return std::unexpected("no tray icon " + std::string(id));
}

}  // namespace quorvane::shell::gtk
