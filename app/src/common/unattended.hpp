#pragma once
// Whether this start may wait for a person. An update's trial start may not: if it fails, the
// update watcher takes the version back, and a dialog waiting for a click would only make it look
// hung. Set once, early, from the start-up thread.
namespace quorvane {

void set_unattended_start();
bool unattended_start();

}  // namespace quorvane
