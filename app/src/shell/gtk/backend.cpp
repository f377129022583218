// The GTK 3 + WebKitGTK backend: a GTK main loop, top-level windows holding one web view each over a
// shared web context, and status icons; the single-instance guard is apart (posix/).
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "common/fatal.hpp"
#include "shell/backend.hpp"
#include "shell/network_events.hpp"
#include "shell/tray_table.hpp"
#include "shell/window_table.hpp"
#include "shell/gtk/bridge_scripts.hpp"
#include "shell/gtk/chooser.hpp"
#include "shell/gtk/save_dialog.hpp"
#include "shell/gtk/html_renderer.hpp"
#include "shell/gtk/loop.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/pin_dialog.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/gtk/web_context.hpp"
#include "shell/gtk/webview.hpp"

namespace quorvane::shell {
namespace {

using namespace gtk;

class GtkBackend final : public WindowTable<MainWindow> {
 public:
  explicit GtkBackend(const Context& context) : config_(context.config) {}

  int run(BackendHost& host, std::function<void()> ready) override {
    host_ = &host;
    loop_thread_ = std::this_thread::get_id();
    if (!gtk_init_check(nullptr, nullptr)) fatal("Failed to initialize GTK: the display cannot be opened");
    web_context_ = std::make_unique<WebContext>(config_, &WebView::local_request);
    network_ = NetworkEvents::start([this](bool available) { host_->network_changed(available); });
    // The windows come first, before anything queued while the application was built.
    loop_.post_first(std::move(ready));
    return loop_.run();
  }

  bool request_exit(int code) override { return loop_.request_exit(code); }

  void cleanup() override {
    if (std::this_thread::get_id() != loop_thread_) {
      // GTK and the engine abort on calls from other threads (an update run hands over from a
      // worker): the clean-up runs on the loop thread while this one waits, since the process ends
      // right after.
      if (!loop_.running()) return;
      auto done = std::make_shared<std::promise<void>>();
      auto finished = done->get_future();
      loop_.post([this, done] {
        cleanup();
        done->set_value();
      });
      finished.wait_for(std::chrono::seconds(10));
      return;
    }
    if (cleaning_) return;
    cleaning_ = true;
    renderer_.cancel();
    for (auto& tray : trays_) tray->hide();
    // Destroying the web views lets the engine hand their stored data to its own processes.
    while (!windows_.empty()) windows_.begin()->second->close();
    for (int i = 0; i < 100 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
  }

  void post(std::function<void()> work) override { loop_.post(std::move(work)); }
  void post_after(std::chrono::milliseconds delay, std::function<void()> work) override {
    loop_.post_after(delay, std::move(work));
  }
  std::optional<std::chrono::milliseconds> input_idle_time() const override { return loop_.input_idle_time(); }

  std::expected<void, std::string> create_window(const config::WindowConfig& config,
                                                 const std::optional<config::Icon>& icon) override {
    if (windows_.contains(config.label)) return std::unexpected("a window labelled " + config.label + " already exists");
    const std::string label = config.label;
    auto window = MainWindow::create(config, icon, [this, label] { on_window_destroyed(label); });
    if (!window) return std::unexpected(window.error());

    WebViewSettings settings;
    settings.context = web_context_.get();
    settings.url = config.url;
    settings.page_api_script = host_->page_api_script(transport_script());
    settings.local_origin = local_origin_address;
    settings.label = label;
    settings.drag_drop = config.drag_drop_enabled;
    settings.till_mode = config.till_mode;

    WebViewEvents events;
    events.message = [this, label](std::string message, access::Origin origin, Reply reply) {
      host_->page_message(label, label, origin, std::move(message), std::move(reply));
    };
    events.earlier_document_message = [this](std::string message, Reply reply) {
      host_->earlier_document_message(std::move(message), std::move(reply));
    };
    events.local_request = [this](std::string_view path) { return host_->local_request(path); };
    events.engine = [this, label](const EngineEvent& event) { return host_->engine_event(label, event); };
    events.new_window = [this, label](const BrowserRequest& request) { return host_->opens_in_browser(label, request); };
    events.permission = [this, label](const PermissionRequest& request) { return host_->permission_request(label, request); };
    events.top_navigation = [this, label](std::string_view address) { return host_->top_navigation(label, address); };
    // The engine's view is made in start(); a failure there is the caller's to report.
    auto failure = std::make_shared<std::optional<std::string>>();
    events.failed = [failure](std::string description, WebViewFailure) { *failure = std::move(description); };
    events.post = [this](std::function<void()> work) { loop_.post(std::move(work)); };

    auto webview = std::make_unique<WebView>((*window)->handle(), std::move(settings), std::move(events));
    WebView* started = webview.get();
    MainWindow* shown = window->get();
    shown->guard_close([this, label] { return host_->window_may_close(label); });
    shown->attach(std::move(webview));
    windows_.emplace(label, std::move(*window));
    started->start();
    if (*failure) {
      windows_.erase(label);
      return std::unexpected(**failure);
    }
    shown->show_as_configured();
    return {};
  }

  std::expected<void, std::string> eval(std::string_view label, std::string_view script) override {
    auto* window = find(label);
    if (!window) return std::unexpected(not_found(label));
    window->webview()->eval(script);
    return {};
  }

  void navigate(std::string_view label, std::string_view address) override {
    if (auto* window = find(label)) window->webview()->load(address);
  }
  std::expected<void, std::string> toggle_inspector(std::string_view label) override {
    auto* window = find(label);
    if (!window) return std::unexpected(not_found(label));
    return window->webview()->toggle_inspector();
  }
  bool end_web_process(std::string_view label) override {
    auto* window = find(label);
    if (!window) return false;
    window->webview()->end_page_process();
    return true;
  }

  std::vector<Monitor> monitors() override { return all_monitors(); }
  std::expected<PhysicalPosition, std::string> cursor_position() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
    if (!pointer) return std::unexpected("The cursor position is not available.");
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    const int scale = screen ? gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)) : 1;
    return PhysicalPosition{x * scale, y * scale};
  }
  void deliver_to_page(std::string_view label, std::string message) override {
    if (auto* window = find(label)) window->webview()->deliver(message);
  }

  void choose(std::string_view label, std::string title, std::vector<std::string> items,
              std::function<void(std::optional<std::size_t>)> done) override {
    auto* window = find(label);
    choose_in_dialog(window ? window->handle() : nullptr, title, items, std::move(done));
  }

  void choose_save_file(std::string_view label, std::string title, std::string suggested_name,
                        std::function<void(std::optional<std::filesystem::path>)> done) override {
    auto* window = find(label);
    save_file_in_dialog(window ? window->handle() : nullptr, title, suggested_name, std::move(done));
  }
  void ask_exit_pin(std::string_view label, std::shared_ptr<ExitPinGate> gate,
                    std::function<void()> accepted) override {
    auto* window = find(label);
    ask_pin_in_dialog(window ? window->handle() : nullptr, std::move(gate), std::move(accepted));
  }
  void render_html(HtmlRender request, RenderDone done) override { renderer_.render(std::move(request), std::move(done)); }
  void cancel_render() override { renderer_.cancel(); }

  std::expected<void, std::string> set_tray_tooltip(std::string_view id, std::string tooltip) override {
    return trays_.set_tooltip(id, std::move(tooltip));
  }

  std::expected<void, std::string> create_tray(App app, TrayIcon icon) override {
    if (auto tray = trays_.create(std::move(app), std::move(icon)); !tray) return std::unexpected(tray.error());
    return {};
  }

  void restart_process(const std::vector<std::string>& args) override {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
  }

  std::expected<std::filesystem::path, std::string> resource_dir() const override {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::unexpected("unknown path");
    return exe.parent_path();
  }

  std::string local_origin() const override { return local_origin_address; }
  std::string engine_version() const override {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
           "." + std::to_string(webkit_get_micro_version());
  }

 private:

  void on_window_destroyed(const std::string& label) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return;
    auto window = std::move(it->second);
    windows_.erase(it);
    if (!cleaning_ && windows_.empty()) loop_.end();
  }

  const config::Config config_;  // a copy: the context moves into the application after this is made
  BackendHost* host_ = nullptr;
  std::thread::id loop_thread_;
  bool cleaning_ = false;
  Loop loop_;
  std::unique_ptr<WebContext> web_context_;
  TrayTable<Tray> trays_;
  std::unique_ptr<NetworkEvents> network_;
  HtmlRenderer renderer_;
};

}  // namespace

std::unique_ptr<Backend> make_backend(const Context& context) { return std::make_unique<GtkBackend>(context); }

}  // namespace quorvane::shell
