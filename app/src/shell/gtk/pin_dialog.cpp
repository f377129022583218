#include "shell/gtk/pin_dialog.hpp"

namespace quorvane::shell::gtk {
namespace {

struct Asking {
  std::shared_ptr<ExitPinGate> gate;
  std::function<void()> accepted;
  GtkWidget* dialog = nullptr;
  GtkEntry* entry = nullptr;
  GtkLabel* message = nullptr;
  guint timer = 0;
};

GtkWidget* shown_dialog = nullptr;

// Shows what the gate says now; true while a wait is under way, so the caller keeps ticking.
bool refresh(Asking& asking) {
  const auto view = asking.gate->view(ExitPinGate::Clock::now());
  gtk_label_set_text(asking.message, view.message.c_str());
  gtk_widget_set_sensitive(GTK_WIDGET(asking.entry), view.accepts_input);
  gtk_dialog_set_response_sensitive(GTK_DIALOG(asking.dialog), GTK_RESPONSE_ACCEPT, view.accepts_input);
  if (view.accepts_input) gtk_widget_grab_focus(GTK_WIDGET(asking.entry));
  return !view.accepts_input;
}

void keep_ticking(Asking& asking) {
  if (asking.timer || !refresh(asking)) return;
  asking.timer = g_timeout_add(
      250,
      +[](gpointer data) -> gboolean {
        auto& asking = *static_cast<Asking*>(data);
        if (refresh(asking)) return G_SOURCE_CONTINUE;
        asking.timer = 0;
        return G_SOURCE_REMOVE;
      },
      &asking);
}

void answered(GtkDialog* dialog, gint response, gpointer data) {
  auto& asking = *static_cast<Asking*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    const std::string pin = gtk_entry_get_text(asking.entry);
    gtk_entry_set_text(asking.entry, "");
    if (asking.gate->submit(pin, ExitPinGate::Clock::now()) != ExitPinGate::Outcome::accepted) {
      keep_ticking(asking);
      refresh(asking);
      return;
    }
    auto accepted = std::move(asking.accepted);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    accepted();
    return;
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void ask_pin_in_dialog(GtkWindow* parent, std::shared_ptr<ExitPinGate> gate, std::function<void()> accepted) {
  if (shown_dialog) {
    gtk_window_present(GTK_WINDOW(shown_dialog));
    return;
  }
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      "Quit quorvane", parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      "_Cancel", GTK_RESPONSE_CANCEL, "_Quit", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 360, -1);
  // Above the full-screen till, which a window manager would otherwise keep on top.
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_set_spacing(GTK_BOX(box), 10);
  GtkWidget* message = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(message), 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PIN);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_box_pack_start(GTK_BOX(box), message, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  auto* asking = new Asking{std::move(gate), std::move(accepted), dialog, GTK_ENTRY(entry), GTK_LABEL(message)};
  g_signal_connect(dialog, "response", G_CALLBACK(answered), asking);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* asking = static_cast<Asking*>(data);
                     if (asking->timer) g_source_remove(asking->timer);
                     shown_dialog = nullptr;
                     delete asking;
                   }),
                   asking);
  shown_dialog = dialog;
  gtk_widget_show_all(dialog);
  keep_ticking(*asking);
  refresh(*asking);
}

}  // namespace quorvane::shell::gtk
