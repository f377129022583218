#include "shell/gtk/loop.hpp"

#include <gtk/gtk.h>

#include <algorithm>

namespace quorvane::shell::gtk {

namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

int Loop::run() {
  follow_input();
  running_ = true;
  gtk_main();
  running_ = false;
  return exit_code_;
}

// Every event of the program's own windows passes here first; only a person's input counts, so a
// page that animates or reloads never makes the till look busy.
void Loop::follow_input() {
  last_input_us_ = g_get_monotonic_time();
  gdk_event_handler_set(
      [](GdkEvent* event, gpointer data) {
        switch (event->type) {
          case GDK_KEY_PRESS: case GDK_KEY_RELEASE: case GDK_BUTTON_PRESS: case GDK_BUTTON_RELEASE:
          case GDK_MOTION_NOTIFY: case GDK_SCROLL: case GDK_TOUCH_BEGIN: case GDK_TOUCH_UPDATE: case GDK_TOUCH_END:
            static_cast<Loop*>(data)->last_input_us_ = g_get_monotonic_time();
            break;
          default:
            break;
        }
        gtk_main_do_event(event);
      },
      this, nullptr);
}

std::optional<std::chrono::milliseconds> Loop::input_idle_time() const {
  if (!running_) return std::nullopt;
  return std::chrono::milliseconds((g_get_monotonic_time() - last_input_us_) / 1000);
}

void Loop::post(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), free_posted);
}

void Loop::post_first(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_HIGH, run_posted, new std::function<void()>(std::move(work)), free_posted);
}

void Loop::post_after(std::chrono::milliseconds delay, std::function<void()> work) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0)),
                     run_posted, new std::function<void()>(std::move(work)), free_posted);
}

bool Loop::request_exit(int code) {
  if (!running_) return false;
  post([this, code] {
    exit_code_ = code;
    end();
  });
  return true;
}

void Loop::end() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace quorvane::shell::gtk
