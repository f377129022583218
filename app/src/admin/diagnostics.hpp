#pragma once
#include "admin/sub_command.hpp"

namespace quorvane::admin {

// diagnostics FILE: writes the support bundle of this user's till (its log, records, policies,
// printers, crash reports; redacted) as a ZIP at FILE, whether the program runs or not, and
// lists what it holds.
int diagnostics(std::span<const std::string> args, Streams& streams);

}  // namespace quorvane::admin
