#pragma once
// Our window shell: the event loop, the main window with its web view, the pages' command
// channel, the tray icon, the task runtime and the plug-ins. This header is portable; each
// target has one backend (gtk/ or win32/) chosen by the build.
//
// Threads: App and Window are cheap handles that any thread may copy and call. A call that touches
// a window, the tray or the pages runs on the event-loop thread: called there, at once; called
// from another thread, it is posted there and that thread waits for its answer. The loop is the
// thread that builds the application and runs it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "context.hpp"
#include "shell/command_call.hpp"
#include "shell/commands.hpp"
#include "shell/engine_events.hpp"
#include "shell/permission_decision.hpp"

namespace quorvane::shell {

class App;
class Backend;
class Events;
class Window;

using SetupStep = std::function<std::expected<void, std::string>(App& app)>;

// A plug-in is initialised while the application builds, in the order of registration; a
// failure fails the build. A plug-in may end the process (the single-instance guard does).
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual std::expected<void, std::string> initialize(App& app) = 0;
};

// Tray and menu.
struct MenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class ButtonState { pressed, released };
  Kind kind = Kind::click;
  Button button = Button::left;       // for clicks and double clicks
  ButtonState state = ButtonState::released;  // for clicks
  double x = 0, y = 0;                // pointer position
  Rect icon;                          // the icon's rectangle
};

using MenuHandler = std::function<void(App& app, std::string_view item_id)>;
using TrayHandler = std::function<void(App& app, const TrayEvent& event)>;

struct TrayIcon {
  std::string id;
  std::optional<config::Icon> icon;  // the picture; created without one if it cannot be used
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
  MenuHandler on_menu;
  TrayHandler on_tray;
};

class App {
  struct State;

 public:
  // Runs the event loop: creates the configured windows when it is ready, then calls the setup
  // step; ends the process with the requested exit code (0 when the last window closed).
  [[noreturn]] void run();
  // The loop alone: returns the exit code instead of ending the process (run() is this, the
  // shell's clean-up and the exit).
  int run_loop();

  const Context& context() const;
  std::optional<Window> webview_window(std::string_view label) const;
  std::optional<config::Icon> default_window_icon() const;
  std::expected<void, std::string> create_tray(TrayIcon tray) const;
  // Replaces the tooltip of the tray icon `id`.
  std::expected<void, std::string> set_tray_tooltip(std::string_view id, std::string tooltip) const;

  // Asks the loop to end with `code`; false when the request could not be delivered.
  bool request_exit(int code) const;
  // Runs `then` at once, or in till mode with an exit PIN once the PIN is given: quitting and
  // anything else that leads out of the till (a save dialog) go through it.
  void after_exit_pin(std::function<void()> then) const;
  // The shell's own clean-up, callable just before the process ends.
  void cleanup_before_exit() const;
  // Ends the loop, cleans up, starts the executable again with the same arguments, exits with 0.
  [[noreturn]] void restart() const;

  // Task runtime: runs `task` on a worker thread with its own copy of the handle; returns at once.
  void spawn(std::function<void(App)> task) const;
  // Runs `work` on the event-loop thread; the queue owns it, so it is freed even if it never runs.
  void post(std::function<void()> work) const;
  // The same, once `delay` has passed.
  void post_after(std::chrono::milliseconds delay, std::function<void()> work) const;
  // How long the program's windows have had no keyboard or pointer input; nothing when unknown.
  std::optional<std::chrono::milliseconds> input_idle_time() const;

  // The folder of the running executable (Windows) or the installed resource folder; fails with
  // "unknown path" when it cannot be determined.
  std::expected<std::filesystem::path, std::string> resource_dir() const;
  // The local origin's base address, e.g. "quorvane://localhost/" (backend-specific).
  std::string local_origin() const;
  // Shows a chooser of `items` over window `label`; `done` gets the picked index or nothing, on
  // the event-loop thread.
  void choose(std::string_view label, std::string title, std::vector<std::string> items,
              std::function<void(std::optional<std::size_t>)> done) const;
  // Asks where to save a file in the system's save dialog over window `label`; `done` gets the
  // path or nothing, on the event-loop thread.
  void choose_save_file(std::string_view label, std::string title, std::string suggested_name,
                        std::function<void(std::optional<std::filesystem::path>)> done) const;
  // Draws a complete HTML document offscreen at `width` CSS pixels for printing and answers a PNG
  // of it, or an error text: the queue is full, it took too long, it is taller than `max_height`.
  // Waits for the render, so it is for worker threads; on the loop thread it answers an error.
  std::expected<std::vector<std::uint8_t>, std::string> render_html(std::string html, int width, int max_height) const;
  // Sends `event` with `payload` to every page listening to it (an empty target: all windows).
  void emit(std::string_view event, const nlohmann::json& payload, std::string_view target = {}) const;

  const std::vector<std::string>& args() const;
  // The pages' event listeners. Event-loop thread only, as what it hands out is the loop's own
  // state: a call from another thread ends the program with a message.
  Events& events() const;
  // Calls `listener` with the window's label whenever its document is gone: replaced by the next
  // one, or lost with the engine's page process. Whatever was granted to that document alone
  // ends there. The listener runs on the event-loop thread.
  void on_document_gone(std::function<void(std::string_view window_label)> listener) const;

  // Calls `listener` with the window's label and address whenever a main document commits there,
  // on the event-loop thread.
  void on_main_document_shown(std::function<void(std::string_view window_label, std::string_view address)> listener) const;
  // Calls `listener` whenever a window's page process ended, on the event-loop thread.
  void on_page_process_ended(
      std::function<void(std::string_view window_label, const engine::ProcessEnded& ended)> listener) const;

  // A handle that does not keep the application alive, for callbacks the application itself owns.
  class Weak {
   public:
    std::optional<App> lock() const;

   private:
    friend class App;
    std::weak_ptr<State> state_;
  };
  Weak weak() const;

 private:
  friend class Builder;
  friend class Window;
  explicit App(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A window of the application that holds a single web view. Each call fails with "the event loop
// is not running" when the loop drops it unrun.
class Window {
 public:
  const std::string& label() const { return label_; }
  std::expected<void, std::string> show();
  std::expected<void, std::string> unminimize();
  std::expected<void, std::string> set_focus();
  std::expected<bool, std::string> is_fullscreen();
  std::expected<void, std::string> set_fullscreen(bool fullscreen);
  // Runs a script in the window's web view; no value comes back.
  std::expected<void, std::string> eval(std::string_view script);
  // A read-only query of the page API's window area ("title", "is_maximized", ...) or
  // "internal_toggle_maximize": the JSON answer, or an error text.
  Answer query(std::string_view operation);

 private:
  friend class App;
  Window(App app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
  App app_;
  std::string label_;
};

class Builder {
 public:
  Builder();
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // Declares the program's commands beside the shell's own; building fails when one is declared
  // twice or without a permission of the rule records that allows it.
  Builder& commands(std::vector<Command> commands);
  Builder& setup(SetupStep step);
  // What the web view's permission requests are answered with (everything refused without it).
  Builder& permissions(PermissionSettings settings);
  // Builds on `backend`: this target's (make_backend) or, in tests, a recording one.
  std::expected<App, std::string> build(Context context, std::vector<std::string> args,
                                        std::unique_ptr<Backend> backend);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<Command> commands_;
  SetupStep setup_;
  PermissionSettings permissions_;
};

}  // namespace quorvane::shell
