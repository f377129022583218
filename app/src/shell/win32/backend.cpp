// The Windows backend: a Win32 message loop, top-level windows holding one WebView2 each, and
// notification-area icons.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <mutex>
#include <vector>

#include "common/command_line.hpp"
#include "config/build_settings.hpp"
#include "common/data_folder.hpp"
#include "common/end_process.hpp"
#include "common/fatal.hpp"
#include "common/log.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "common/win32/system.hpp"
#include "shell/backend.hpp"
#include "shell/network_events.hpp"
#include "shell/tray_table.hpp"
#include "shell/window_table.hpp"
#include "shell/win32/com_ptr.hpp"
#include "shell/win32/chooser.hpp"
#include "shell/win32/save_dialog.hpp"
#include "shell/win32/pin_dialog.hpp"
#include "shell/win32/html_renderer.hpp"
#include "shell/win32/command_line.hpp"
#include "shell/win32/dpi.hpp"
#include "shell/win32/loop.hpp"
#include "shell/win32/main_window.hpp"
#include "common/unattended.hpp"
#include "shell/win32/page_bridge.hpp"
#include "shell/win32/runtime_missing_dialog.hpp"
#include "shell/win32/tray.hpp"
#include "shell/win32/webview.hpp"

namespace quorvane::shell {
namespace {

using namespace win32;

constexpr std::string_view loader_missing_message =
    "quorvane is damaged: WebView2Loader.dll is missing; reinstall it";
// 1 is the missing runtime's, 101 a failed built-in context's, 3 an abort's.
constexpr int loader_missing_exit_code = 2;

constexpr bool devtools = quorvane::config::build_settings::developer;

std::expected<std::filesystem::path, std::string> executable_path() {
  auto path = quorvane::win32::executable_path();
  if (!path) return std::unexpected("unknown path");
  return std::filesystem::path(std::move(*path));
}

class Win32Backend final : public WindowTable<MainWindow> {
 public:
  explicit Win32Backend(const Context& context) : identifier_(context.config.identifier) {
    // DPI awareness has to be settled before the process makes windows, so this comes first.
    become_dpi_aware();
    // WebView2 needs a single-threaded apartment on the thread that pumps its messages. A failed
    // call must not be balanced by CoUninitialize, hence the flag.
    com_ready_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    loop_ = std::make_shared<Loop>();
    loop_thread_ = GetCurrentThreadId();
  }

  ~Win32Backend() override {
    renderer_.cancel();
    network_.reset();
    trays_.clear();
    windows_.clear();
    loop_.reset();
    if (com_ready_) CoUninitialize();
  }

  int run(BackendHost& host, std::function<void()> ready) override {
    host_ = &host;
    network_ = NetworkEvents::start([this](bool available) { host_->network_changed(available); });
    // Work queued during start-up (a second launch's hand-over) needs the windows `ready` makes.
    loop_->post_first(std::move(ready));
    return loop_->run();
  }

  bool request_exit(int code) override { return loop_->request_exit(code); }

  void cleanup() override {
    if (GetCurrentThreadId() == loop_thread_) {
      renderer_.cancel();
      trays_.clear();
      std::lock_guard lock(tray_windows_mutex_);
      tray_windows_.clear();
      return;
    }
    // From another thread only the icons can go: their windows belong to the loop thread.
    std::lock_guard lock(tray_windows_mutex_);
    for (HWND window : tray_windows_) remove_tray_icon(window);
  }

  void post(std::function<void()> work) override { loop_->post(std::move(work)); }
  void post_after(std::chrono::milliseconds delay, std::function<void()> work) override {
    loop_->post_after(delay, std::move(work));
  }
  // The time since the last input, or nothing when the system does not tell. A last input at tick
  // 0xFFFFFFF0, read at tick 0x10, gives 0x20, which is 32 ms.
  std::optional<std::chrono::milliseconds> input_idle_time() const override {
    LASTINPUTINFO info{sizeof(LASTINPUTINFO), 0};
    if (!GetLastInputInfo(&info)) return std::nullopt;
    // Both tick counts wrap together after 49.7 days, so their difference in 32 bits stays right.
    return std::chrono::milliseconds(static_cast<DWORD>(GetTickCount() - info.dwTime));
  }

  std::expected<void, std::string> create_window(const config::WindowConfig& config,
                                                 const std::optional<config::Icon>& icon) override {
    if (!host_) return std::unexpected("the event loop is not running");
    if (windows_.contains(config.label)) return std::unexpected("a window labelled " + config.label + " exists");
    auto exe = executable_path();
    if (!exe) return std::unexpected("the executable's folder is not known");

    const std::string label = config.label;
    auto window = MainWindow::create(config, icon, [this, label] { on_window_destroyed(label); });
    if (!window) return std::unexpected(window.error());

    WebViewSettings settings;
    settings.loader = exe->parent_path() / L"WebView2Loader.dll";
    settings.user_data_folder = data_folder(identifier_);
    settings.url = config.url;
    settings.document_script = host_->page_api_script(transport_expression());
    settings.devtools = devtools;
    settings.till_mode = config.till_mode;

    WebViewEvents events;
    events.message = [this, label](std::string message, access::Origin origin, Reply reply) {
      responds(label);
      host_->page_message(label, label, origin, std::move(message), std::move(reply));
    };
    events.local_request = [this](std::string_view path) { return host_->local_request(path); };
    events.new_window = [this, label](const BrowserRequest& request) { return host_->opens_in_browser(label, request); };
    events.permission = [this, label](const PermissionRequest& request) { return host_->permission_request(label, request); };
    events.top_navigation = [this, label](std::string_view address) { return host_->top_navigation(label, address); };
    events.engine = [this, label](const EngineEvent& event) {
      if (std::holds_alternative<engine::ProcessEnded>(event)) {
        unresponsive_.erase(label);
      } else if (const auto* change = std::get_if<engine::ResponsiveChanged>(&event)) {
        if (!change->responsive) unresponsive_.insert(label);
      } else if (!std::holds_alternative<engine::Started>(event) && !std::holds_alternative<engine::Replaced>(event)) {
        responds(label);  // a navigation finished
      }
      return host_->engine_event(label, event);
    };
    events.other_process_ended = [label](std::string what) {
      log::warning("navigation", "window " + label + ": " + what + "; the page stays");
    };
    // A failure during start() is the caller's to report; a later one ends the start-up here.
    struct Start {
      bool running = true;
      std::optional<std::string> failure;
    };
    auto start = std::make_shared<Start>();
    events.failed = [this, label, start](std::string description, WebViewFailure failure) {
      if (failure == WebViewFailure::runtime_missing) end_without_runtime(label);
      if (failure == WebViewFailure::loader_missing) end_without_loader(label, description);
      if (start->running) start->failure = std::move(description);
      else fatal("Failed to create the web view of window " + label + ": " + description);
    };
    // Replies come from any thread; once the loop is gone there is no one to deliver them.
    events.post = [loop = std::weak_ptr<Loop>(loop_)](std::function<void()> work) {
      if (auto alive = loop.lock()) alive->post(std::move(work));
    };

    (*window)->guard_close([this, label] { return host_->window_may_close(label); });
    auto webview = std::make_unique<WebView>((*window)->handle(), std::move(settings), std::move(events));
    WebView* started = webview.get();
    (*window)->attach(std::move(webview));
    windows_.emplace(label, std::move(*window));
    started->start();
    start->running = false;
    if (start->failure) {
      windows_.erase(label);
      return std::unexpected(*start->failure);
    }
    return {};
  }

  std::expected<void, std::string> eval(std::string_view label, std::string_view script) override {
    auto* window = find(label);
    if (!window) return std::unexpected(not_found(label));
    if (!window->webview()) return std::unexpected("the window has no web view");
    return window->webview()->eval(script);
  }

  void navigate(std::string_view label, std::string_view address) override {
    if (auto* window = find(label); window && window->webview()) window->webview()->navigate(address);
  }
  std::expected<void, std::string> toggle_inspector(std::string_view label) override {
    if (!devtools) return std::unexpected(std::string("The inspector is off in this build."));
    auto* window = find(label);
    if (!window) return std::unexpected(not_found(label));
    if (!window->webview()) return std::unexpected("the window has no web view");
    return window->webview()->open_devtools();
  }
  bool end_web_process(std::string_view label) override {
    auto* window = find(label);
    if (!window || !window->webview()) return false;
    window->webview()->end_page_process();
    return true;
  }

  std::vector<Monitor> monitors() override { return all_monitors(); }
  std::expected<PhysicalPosition, std::string> cursor_position() override {
    POINT cursor{};
    if (!GetCursorPos(&cursor)) return std::unexpected("The cursor position is not available.");
    return PhysicalPosition{cursor.x, cursor.y};
  }
  void deliver_to_page(std::string_view label, std::string message) override {
    if (GetCurrentThreadId() != loop_thread_) {
      loop_->post([this, label = std::string(label), message = std::move(message)]() mutable {
        deliver_to_page(label, std::move(message));
      });
      return;
    }
    if (auto* window = find(label); window && window->webview()) window->webview()->post(message);
  }

  std::expected<void, std::string> create_tray(App app, TrayIcon icon) override {
    auto tray = trays_.create(std::move(app), std::move(icon));
    if (!tray) return std::unexpected(tray.error());
    std::lock_guard lock(tray_windows_mutex_);
    tray_windows_.push_back((*tray)->window());
    return {};
  }

  std::expected<void, std::string> set_tray_tooltip(std::string_view id, std::string tooltip) override {
    return trays_.set_tooltip(id, std::move(tooltip));
  }

  void restart_process(const std::vector<std::string>& args) override {
    auto exe = executable_path();
    if (!exe) return;
    std::vector<std::string> arguments;
    for (std::size_t i = 1; i < args.size(); ++i) arguments.push_back(quote_command_line_argument(args[i], " \t\n\v\""));
    if (!start_program(from_wide(exe->wstring()), arguments, false)) return;
    end_process(0);
  }

  std::expected<std::filesystem::path, std::string> resource_dir() const override {
    auto exe = executable_path();
    if (!exe) return std::unexpected("unknown path");
    return exe->parent_path();
  }

  std::string local_origin() const override { return std::string(local_origin_base) + "/"; }

  void ask_exit_pin(std::string_view label, std::shared_ptr<ExitPinGate> gate,
                    std::function<void()> accepted) override {
    auto* window = find(label);
    if (ask_pin_in_dialog(window ? window->handle() : nullptr, gate)) accepted();
  }
  // Documents for printing are drawn in the engine the main window's web view runs in.
  void render_html(HtmlRender request, RenderDone done) override {
    ICoreWebView2Environment* environment = nullptr;
    HMODULE library = nullptr;
    for (auto& [label, window] : windows_)
      if (window->webview() && (environment = window->webview()->environment())) {
        library = window->webview()->engine_library();
        break;
      }
    renderer_.render(environment, library, std::move(request), std::move(done));
  }
  void cancel_render() override { renderer_.cancel(); }

  void choose(std::string_view label, std::string title, std::vector<std::string> items,
              std::function<void(std::optional<std::size_t>)> done) override {
    auto* window = find(label);
    done(window ? choose_in_dialog(window->handle(), title, items) : std::nullopt);
  }

  void choose_save_file(std::string_view label, std::string title, std::string suggested_name,
                        std::function<void(std::optional<std::filesystem::path>)> done) override {
    auto* window = find(label);
    done(save_file_in_dialog(window ? window->handle() : nullptr, title, suggested_name));
  }

 private:

  // The engine never says that a page answers again; a message or a finished navigation shows it.
  void responds(const std::string& label) {
    if (unresponsive_.erase(label)) host_->engine_event(label, engine::ResponsiveChanged{true});
  }

  void on_window_destroyed(const std::string& label) {
    windows_.erase(label);
    // The quit message goes to the queue of the calling thread, so this has to run on the loop
    // thread. With two windows open, closing the first leaves the loop running and closing the
    // second ends it.
    if (windows_.empty()) PostQuitMessage(0);
  }

  // Without a runtime nothing can be shown: the user is told, and the program ends.
  [[noreturn]] void end_without_runtime(const std::string& label) {
    auto* window = find(label);
    if (!unattended_start()) show_runtime_missing_dialog(window ? window->handle() : nullptr);
    std::fprintf(stderr, "Could not find the WebView2 Runtime.\n");
    // Windows can leave the icon of an ended process in the notification area until the pointer
    // passes over it, so the icons are removed first.
    cleanup();
    end_process(1);
  }

  // A broken install is not a missing runtime: reinstalling quorvane, not the runtime, helps.
  [[noreturn]] void end_without_loader(const std::string& label, const std::string& description) {
    // The window may be missing from the map; the message box then has no owner.
    auto* window = find(label);
    if (!unattended_start())
      MessageBoxW(window ? window->handle() : nullptr, to_wide(loader_missing_message).c_str(), L"Error",
                  MB_OK | MB_ICONERROR);
    std::fprintf(stderr, "%s (%s)\n", std::string(loader_missing_message).c_str(), description.c_str());
    log::error("shell", std::string(loader_missing_message) + " (" + description + ")");
    cleanup();
    end_process(loader_missing_exit_code);
  }

  std::string identifier_;
  bool com_ready_ = false;
  std::shared_ptr<Loop> loop_;
  DWORD loop_thread_ = 0;
  BackendHost* host_ = nullptr;
  std::set<std::string, std::less<>> unresponsive_;  // windows whose page the engine reports as not answering
  TrayTable<Tray> trays_;
  std::unique_ptr<NetworkEvents> network_;
  std::mutex tray_windows_mutex_;
  std::vector<HWND> tray_windows_;
  HtmlRenderer renderer_;
};

}  // namespace

std::unique_ptr<Backend> make_backend(const Context& context) { return std::make_unique<Win32Backend>(context); }

}  // namespace quorvane::shell
