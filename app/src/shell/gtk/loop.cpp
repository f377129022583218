// The GTK main loop: running it, ending it, and work posted to it from any thread.
#include "shell/gtk/backend.hpp"

#include <algorithm>
#include <chrono>
#include <future>

#include "common/fatal.hpp"

namespace quorvane::shell::gtk {

// A queued piece of work; GLib owns it and frees it whether or not it ever runs.
namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// Every event of the program's own windows passes here first; only a person's input counts, so a
// page that animates or reloads never makes the till look busy.
void GtkBackend::watch_input() {
  last_input_us_ = g_get_monotonic_time();
  gdk_event_handler_set(
      [](GdkEvent* event, gpointer data) {
        switch (event->type) {
          case GDK_KEY_PRESS: case GDK_KEY_RELEASE: case GDK_BUTTON_PRESS: case GDK_BUTTON_RELEASE:
          case GDK_MOTION_NOTIFY: case GDK_SCROLL: case GDK_TOUCH_BEGIN: case GDK_TOUCH_UPDATE: case GDK_TOUCH_END:
            static_cast<GtkBackend*>(data)->last_input_us_ = g_get_monotonic_time();
            break;
          default:
            break;
        }
        gtk_main_do_event(event);
      },
      this, nullptr);
}

std::optional<std::chrono::milliseconds> GtkBackend::input_idle_time() const {
  if (!running_) return std::nullopt;
  return std::chrono::milliseconds((g_get_monotonic_time() - last_input_us_) / 1000);
}

int GtkBackend::run(BackendHost& host, std::function<void()> ready) {
  host_ = &host;
  loop_thread_ = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) fatal("Failed to initialize GTK: the display cannot be opened");
  create_web_context();
  watch_network();
  watch_input();
  // The windows come first, before anything queued while the application was built.
  g_idle_add_full(G_PRIORITY_HIGH, run_posted, new std::function<void()>(std::move(ready)), free_posted);
  running_ = true;
  gtk_main();
  running_ = false;
  return exit_code_;
}

bool GtkBackend::request_exit(int code) {
  if (!running_) return false;
  post([this, code] {
    exit_code_ = code;
    if (gtk_main_level() > 0) gtk_main_quit();
  });
  return true;
}

void GtkBackend::cleanup() {
  if (!on_loop_thread()) {
    // GTK and the engine abort on calls from other threads (an update run hands over from a worker):
    // the clean-up runs on the loop thread while this one waits, since the process ends right after.
    if (!running_) return;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([this, done] {
      cleanup();
      done->set_value();
    });
    finished.wait_for(std::chrono::seconds(10));
    return;
  }
  if (cleaning_) return;
  cleaning_ = true;
  for (auto& tray : trays_) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(tray->icon, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // Destroying the web views lets the engine hand their stored data to its own processes.
  while (!windows_.empty()) gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->window));
  for (int i = 0; i < 100 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

void GtkBackend::post(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), free_posted);
}

void GtkBackend::post_after(std::chrono::milliseconds delay, std::function<void()> work) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0)),
                     run_posted, new std::function<void()>(std::move(work)), free_posted);
}

void GtkBackend::watch_network() {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  if (!monitor) return;
  g_signal_connect(monitor, "network-changed", G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer self) {
                     static_cast<GtkBackend*>(self)->host_->network_changed(available != FALSE);
                   }),
                   this);
  host_->network_changed(g_network_monitor_get_network_available(monitor) != FALSE);
}

}  // namespace quorvane::shell::gtk
