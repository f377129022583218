#pragma once
// The native dialog that asks where to save a file.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvane::shell::gtk {

// Returns at once; `done` gets the chosen path, or nothing when the person cancels, on the
// event-loop thread. An existing file is replaced only after the dialog asked.
void save_file_in_dialog(GtkWindow* parent, const std::string& title, const std::string& suggested_name,
                         std::function<void(std::optional<std::filesystem::path>)> done);

}  // namespace quorvane::shell::gtk
