#include "shell/gtk/save_dialog.hpp"

#include <memory>

namespace quorvane::shell::gtk {
namespace {

struct Saving {
  std::function<void(std::optional<std::filesystem::path>)> done;
};

void save_answered(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Saving> saving(static_cast<Saving*>(data));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  saving->done(std::move(chosen));
}

}  // namespace

void save_file_in_dialog(GtkWindow* parent, const std::string& title, const std::string& suggested_name,
                         std::function<void(std::optional<std::filesystem::path>)> done) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  gtk_file_chooser_set_current_folder(chooser, desktop ? desktop : g_get_home_dir());
  gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_signal_connect(dialog, "response", G_CALLBACK(save_answered), new Saving{std::move(done)});
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace quorvane::shell::gtk
