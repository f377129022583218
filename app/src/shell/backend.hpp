#pragma once
// The hooks one target's backend provides to the portable shell, and the host calls the
// backend makes back into it. One implementation per target: gtk/ and win32/.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/access.hpp"
#include "config/config.hpp"
#include "shell/engine_events.hpp"
#include "shell/html_render.hpp"
#include "shell/browser_request.hpp"
#include "shell/permission_decision.hpp"
#include "shell/exit_pin.hpp"
#include "shell/shell.hpp"
#include "shell/till_mode.hpp"
#include "shell/window_facts.hpp"

namespace quorvane::shell {

// What the backend asks of the portable shell. Called on the event-loop thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // A page message from the web view of window `window_label`. `origin` comes from the engine
  // (the document that sent it), never from the message. `reply` must be called exactly once,
  // possibly later and from another thread; the backend delivers the text to that page.
  virtual void page_message(std::string_view window_label, std::string_view webview_label,
                            const access::Origin& origin, std::string message,
                            std::function<void(std::string reply)> reply) = 0;
  // A page message from a document of the window that no longer holds the bridge's rights (gone,
  // being replaced, or restored from the back/forward cache before its new token arrived). It is
  // never run; `reply` is called once with an error when the message's id can be read.
  virtual void earlier_document_message(std::string message, std::function<void(std::string reply)> reply) {
    (void)message, (void)reply;
  }
  // The script(s) to add to every frame of a window before its own scripts run: the page API
  // over `transport_js`, a JavaScript expression yielding this backend's transport object
  // (see page_api/page_api.hpp for its contract).
  virtual std::string page_api_script(std::string_view transport_js) const = 0;
  // The answer for a request on the local origin: body and MIME type, or nothing (not found).
  struct LocalResponse {
    std::string body;
    std::string mime_type;
  };
  virtual std::optional<LocalResponse> local_request(std::string_view path) const = 0;
  // The engine reported `event` about the top document or the page process of window
  // `window_label`. True when the shell takes over the document after a failure or a 5xx answer:
  // the backend then keeps the engine's own page out of the window.
  virtual bool engine_event(std::string_view window_label, const EngineEvent& event) {
    (void)window_label, (void)event;
    return false;
  }
  // The system reports the network available or not, where it tells.
  virtual void network_changed(bool available) { (void)available; }
  // A page of window `window_label` asks for a new window: true when the backend is to open the
  // address in the user's browser. A request dropped is logged here.
  virtual bool opens_in_browser(std::string_view window_label, const BrowserRequest& request) {
    (void)window_label, (void)request;
    return false;
  }
  // A page of window `window_label` asks the engine for a permission: true to grant it. Every
  // request gets an answer here; none is left to a prompt.
  virtual bool permission_request(std::string_view window_label, const PermissionRequest& request) {
    (void)window_label, (void)request;
    return false;
  }
  // What window `window_label` does about its top document going to `address` (a navigation or a
  // redirect): refused or blocked ones are logged here, and a blocked one shows `shown` instead.
  struct TopNavigationAnswer {
    TopNavigation verdict = TopNavigation::allow;
    std::string shown;
  };
  virtual TopNavigationAnswer top_navigation(std::string_view window_label, std::string_view address) {
    (void)window_label, (void)address;
    return {};
  }
  // The user asks to close window `window_label` (its close button, Alt+F4): true when it may
  // close now; otherwise the shell asks for the exit PIN and quits itself once it is given.
  virtual bool window_may_close(std::string_view window_label) {
    (void)window_label;
    return true;
  }
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Runs the event loop; `ready` is called once on the loop thread when it is ready. Returns the
  // exit code once the loop has ended (an exit request, or the last window closed: 0).
  virtual int run(BackendHost& host, std::function<void()> ready) = 0;
  virtual bool request_exit(int code) = 0;
  virtual void cleanup() = 0;
  // Queues work for the loop thread; the queue owns it even if the loop never runs it.
  virtual void post(std::function<void()> work) = 0;
  // Queues work for the loop thread to run once `delay` has passed; owned the same way.
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;

  virtual std::expected<void, std::string> create_window(const config::WindowConfig& window,
                                                         const std::optional<config::Icon>& icon) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::expected<void, std::string> show(std::string_view label) = 0;
  virtual std::expected<void, std::string> unminimize(std::string_view label) = 0;
  virtual std::expected<void, std::string> set_focus(std::string_view label) = 0;
  virtual std::expected<bool, std::string> is_fullscreen(std::string_view label) = 0;
  virtual std::expected<void, std::string> set_fullscreen(std::string_view label, bool fullscreen) = 0;
  virtual std::expected<void, std::string> eval(std::string_view label, std::string_view script) = 0;
  // Loads `address` in the window's web view as its top document.
  virtual void navigate(std::string_view label, std::string_view address) = 0;
  // Ends the engine's page process of the window (one that stopped answering); the engine then
  // reports it ended, as any end. False when the engine cannot.
  virtual bool end_web_process(std::string_view label) { return (void)label, false; }
  // Opens the engine's inspector of the window's page, or closes it when open. Only a developer
  // build has one.
  virtual std::expected<void, std::string> toggle_inspector(std::string_view label) {
    return (void)label, std::unexpected(std::string("The inspector is off in this build."));
  }
  // The facts the page API's window queries are answered from (see window_operations.hpp).
  virtual std::expected<WindowFacts, std::string> window_facts(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  // Every monitor, the primary one marked.
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::expected<PhysicalPosition, std::string> cursor_position() = 0;
  // Maximises the window or restores it; a window that cannot be resized stays as it is.
  virtual std::expected<void, std::string> toggle_maximize(std::string_view label) = 0;
  // Delivers a JSON text (an event) to the pages of a window's web view.
  virtual void deliver_to_page(std::string_view label, std::string message) = 0;

  virtual std::expected<void, std::string> create_tray(App app, TrayIcon tray) = 0;
  // Asks for the exit PIN in a small dialog over window `label`, showing what `gate` says;
  // `accepted` runs once the right PIN is given, and a dismissed dialog does nothing. A backend
  // without a dialog never quits in its place.
  virtual void ask_exit_pin(std::string_view label, std::shared_ptr<ExitPinGate> gate,
                            std::function<void()> accepted) {
    (void)label, (void)gate, (void)accepted;
  }
  // Replaces the tooltip of the tray icon `id`.
  virtual std::expected<void, std::string> set_tray_tooltip(std::string_view id, std::string tooltip) {
    (void)id, (void)tooltip;
    return std::unexpected("this shell has no tray tooltips");
  }

  // Replaces the process with a new start of the executable with `args` (program path first);
  // returns only if that failed. The default cannot, so the caller just ends.
  virtual void restart_process(const std::vector<std::string>& args) { (void)args; }

  virtual std::expected<std::filesystem::path, std::string> resource_dir() const = 0;
  virtual std::string local_origin() const = 0;
  // How long the program's own windows have had no keyboard or pointer input; nothing when the
  // backend cannot tell.
  virtual std::optional<std::chrono::milliseconds> input_idle_time() const { return std::nullopt; }
  // Asks the person at the till to pick one of `items` in a small dialog over the window; `done`
  // gets the index, or nothing when they cancel. The default has no dialog and answers nothing.
  virtual void choose(std::string_view label, std::string title, std::vector<std::string> items,
                      std::function<void(std::optional<std::size_t>)> done) {
    (void)label, (void)title, (void)items;
    done(std::nullopt);
  }
  // Asks where to save a file, suggesting `suggested_name`, in the system's own dialog over the
  // window; `done` gets the path, or nothing when they cancel. The default has no dialog.
  virtual void choose_save_file(std::string_view label, std::string title, std::string suggested_name,
                                std::function<void(std::optional<std::filesystem::path>)> done) {
    (void)label, (void)title, (void)suggested_name;
    done(std::nullopt);
  }
  // The web engine and its version, for the log ("WebKitGTK 2.50.6"); empty when unknown.
  virtual std::string engine_version() const { return {}; }

  // Draws `request` in a web view of its own, apart from the windows' pages, and calls `done`
  // once, on the loop thread. One render at a time: the shell queues them. The default has no
  // engine for it.
  virtual void render_html(HtmlRender request, RenderDone done) {
    (void)request;
    done(std::unexpected(std::string("This system cannot draw HTML documents for printing.")));
  }
  // Drops the render in progress (its time ran out); its `done` may still be called, and is ignored.
  virtual void cancel_render() {}
};

// This target's backend (defined in gtk/ or win32/).
std::unique_ptr<Backend> make_backend(const Context& context);

}  // namespace quorvane::shell
