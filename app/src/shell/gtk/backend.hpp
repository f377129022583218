#pragma once
// The GTK 3 + WebKitGTK backend of the window shell. Each job has its file: the loop (loop.cpp),
// the windows (window.cpp), the web views with the page bridge and the local scheme
// (webview.cpp, web_context.cpp), the tray icon (tray.cpp); the single-instance guard is apart
// (posix/).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "config/config.hpp"
#include "shell/backend.hpp"
#include "shell/gtk/gobject_ref.hpp"
#include "shell/gtk/webview.hpp"

namespace quorvane::shell::gtk {

inline constexpr const char* local_scheme = "quorvane";
inline constexpr const char* local_origin_address = "quorvane://localhost/";

struct WindowState;
// The tray icon with its menu; GTK calls back with this record until the program ends.
struct TrayState {
  App app;
  TrayIcon tray;
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(const Context& context) : config_(context.config) {}

  int run(BackendHost& host, std::function<void()> ready) override;
  bool request_exit(int code) override;
  void cleanup() override;
  void post(std::function<void()> work) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> work) override;

  std::expected<void, std::string> create_window(const config::WindowConfig& window,
                                                 const std::optional<config::Icon>& icon) override;
  bool has_window(std::string_view label) const override { return find(label) != nullptr; }
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> unminimize(std::string_view label) override;
  std::expected<void, std::string> set_focus(std::string_view label) override;
  std::expected<bool, std::string> is_fullscreen(std::string_view label) override;
  std::expected<void, std::string> set_fullscreen(std::string_view label, bool fullscreen) override;
  std::expected<void, std::string> eval(std::string_view label, std::string_view script) override;
  void navigate(std::string_view label, std::string_view address) override;
  bool end_web_process(std::string_view label) override;
  std::expected<WindowFacts, std::string> window_facts(std::string_view label) override;
  std::vector<std::string> window_labels() const override;
  std::vector<Monitor> monitors() override;
  std::expected<PhysicalPosition, std::string> cursor_position() override;
  std::expected<void, std::string> toggle_maximize(std::string_view label) override;
  void deliver_to_page(std::string_view label, std::string message) override;
  std::expected<void, std::string> create_tray(App app, TrayIcon tray) override;
  void restart_process(const std::vector<std::string>& args) override;
  std::expected<std::filesystem::path, std::string> resource_dir() const override;
  std::string local_origin() const override { return local_origin_address; }
  std::optional<std::chrono::milliseconds> input_idle_time() const override;
  void choose(std::string_view label, std::string title, std::vector<std::string> items,
              std::function<void(std::optional<std::size_t>)> done) override;  // chooser.cpp
  std::string engine_version() const override {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
           "." + std::to_string(webkit_get_micro_version());
  }

 private:
  WindowState* find(std::string_view label) const;
  void create_web_context();
  void watch_network();
  void watch_input();
  std::expected<std::unique_ptr<WebView>, std::string> create_web_view(const std::string& label);
  void local_request(WebKitURISchemeRequest* request);
  bool trust_certificate(const char* uri, GTlsCertificate* certificate);
  void window_destroyed(WindowState& window);
  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

  const config::Config config_;  // a copy: the context moves into the application after this is made
  BackendHost* host_ = nullptr;
  std::thread::id loop_thread_;
  std::atomic<bool> running_ = false;
  std::atomic<std::int64_t> last_input_us_ = 0;  // monotonic time of the latest key or pointer input
  int exit_code_ = 0;
  bool cleaning_ = false;
  GRef<WebKitWebContext> web_context_;
  GRef<GTlsDatabase> test_ca_;
  std::map<std::string, std::unique_ptr<WindowState>, std::less<>> windows_;
  std::vector<std::unique_ptr<TrayState>> trays_;
};

struct WindowState {
  GtkBackend* backend = nullptr;
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK (a toplevel) until it is destroyed
  std::unique_ptr<WebView> webview;
  GdkWindowState state = GdkWindowState(0);
  bool always_on_top = false;
};

}  // namespace quorvane::shell::gtk
