#pragma once
// The silent update flow: one pass of check, download, verification and installer hand-off.
#include "shell/shell.hpp"
#include "update/updater.hpp"

namespace quorvane {

// One pass: a configured client, the check, and on an offer the download, the signature check and
// the hand-off, which ends the process. A failure ends the pass with one log line naming the step;
// nothing is shown, retried or kept.
void check_and_install_update(shell::App app, const update::Updater& updater);

}  // namespace quorvane
