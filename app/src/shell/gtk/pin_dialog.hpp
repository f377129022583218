#pragma once
// The exit PIN dialog: a password field and a line saying what the gate says, over the till.
#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "shell/exit_pin.hpp"

namespace quorvane::shell::gtk {

// Shows the dialog over `parent` (or alone); `accepted` runs once the gate accepts a PIN. A dialog
// already shown is brought forward instead of a second one.
void ask_pin_in_dialog(GtkWindow* parent, std::shared_ptr<ExitPinGate> gate, std::function<void()> accepted);

}  // namespace quorvane::shell::gtk
