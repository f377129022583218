#pragma once
// The chooser: a small modal dialog over a window, listing items to pick one from.
#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::shell::gtk {

// Returns at once; `done` gets the picked index, or nothing when the person cancels (or there is
// nothing to pick), on the event-loop thread.
void choose_in_dialog(GtkWindow* parent, const std::string& title, const std::vector<std::string>& items,
                      std::function<void(std::optional<std::size_t>)> done);

}  // namespace quorvane::shell::gtk
