#include "shell/gtk/chooser.hpp"

#include <memory>

namespace quorvane::shell::gtk {
namespace {

struct Choosing {
  std::function<void(std::optional<std::size_t>)> done;
  GtkListBox* list = nullptr;
};

void chooser_answered(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Choosing> choosing(static_cast<Choosing*>(data));
  std::optional<std::size_t> picked;
  if (response == GTK_RESPONSE_ACCEPT)
    if (GtkListBoxRow* row = gtk_list_box_get_selected_row(choosing->list))
      picked = static_cast<std::size_t>(gtk_list_box_row_get_index(row));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  choosing->done(picked);
}

void row_activated(GtkListBox*, GtkListBoxRow*, gpointer dialog) {
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
}

}  // namespace

void choose_in_dialog(GtkWindow* parent, const std::string& title, const std::vector<std::string>& items,
                      std::function<void(std::optional<std::size_t>)> done) {
  if (!parent || items.empty()) {
    done(std::nullopt);
    return;
  }
  GtkWidget* dialog = gtk_dialog_new_with_buttons(title.c_str(), parent,
                                                  static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Connect", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 420, -1);
  GtkWidget* list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_BROWSE);
  for (const auto& item : items) {
    GtkWidget* text = gtk_label_new(item.c_str());
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_widget_set_margin_start(text, 8);
    gtk_widget_set_margin_end(text, 8);
    gtk_widget_set_margin_top(text, 6);
    gtk_widget_set_margin_bottom(text, 6);
    gtk_list_box_insert(GTK_LIST_BOX(list), text, -1);
  }
  gtk_list_box_select_row(GTK_LIST_BOX(list), gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 0));
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), list, TRUE, TRUE, 0);
  auto* choosing = new Choosing{std::move(done), GTK_LIST_BOX(list)};
  g_signal_connect(list, "row-activated", G_CALLBACK(row_activated), dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(chooser_answered), choosing);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(list);
}

}  // namespace quorvane::shell::gtk
