#pragma once
// The exit PIN dialog: a password field and a line saying what the gate says, over the till.
#include <windows.h>

#include <functional>
#include <memory>

#include "shell/exit_pin.hpp"

namespace quorvane::shell::win32 {

// Shows the dialog over `owner` until the gate accepts a PIN (true) or the dialog is dismissed.
bool ask_pin_in_dialog(HWND owner, const std::shared_ptr<ExitPinGate>& gate);

}  // namespace quorvane::shell::win32
