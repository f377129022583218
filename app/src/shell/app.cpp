/*
 * Joins the portable shell to one window backend: App and Window calls go down to it, and its
 * events come back through State, which is its BackendHost. Copies of an App share one State,
 * while the timers and navigations State queues hold it weakly, so a late one finds nothing and
 * stops. Guards, renders and listeners belong to the event-loop thread, and on_loop or post
 * carries work from other threads there. Builder::build checks the commands, makes the State and
 * initializes the plugins. App::run then creates the windows, runs the setup step, and ends the
 * process when the loop returns.
 */
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <map>
#include <thread>
#include <type_traits>
#include <utility>

#include "access/access.hpp"
#include "page_api/page_api.hpp"
#include "shell/backend.hpp"
#include "common/end_process.hpp"
#include "shell/browser_request.hpp"
#include "common/fatal.hpp"
#include "common/log.hpp"
#include "shell/channel.hpp"
#include "shell/events.hpp"
#include "shell/html_render.hpp"
#include "shell/navigation_guard.hpp"
#include "shell/shell_commands.hpp"
#include "shell/shell.hpp"
#include "shell/till_mode.hpp"
#include "shell/window_operations.hpp"

namespace quorvane::shell {

// The state behind the App handles, and the receiver of the backend's calls. Members are
// initialized in the order they are declared, whatever the constructor's list says: events needs
// the backend, and channel needs context and commands, so these must stay declared first.
struct App::State final : BackendHost {
  State(Context c, std::vector<std::string> a, std::unique_ptr<Backend> b, Commands cmds, SetupStep s)
      : context(std::move(c)),
        args(std::move(a)),
        backend(std::move(b)),
        setup(std::move(s)),
        commands(std::move(cmds)),
        events(*backend),
        channel(context.rules, commands) {}

  // Gathers what the till's navigation rules are judged by for one window. A label the
  // configuration does not know gives an empty home address instead of an error.
  TillRules till_rules(std::string_view label) const {
    const auto& config = context.config;
    const auto* window = config.window(label);
    return {context.till, Home{window ? window->url : std::string(), config.app_host, config.vendor_domain},
            backend->local_origin()};
  }

  // The channel gets a full App, so the State stays alive while the message is handled. This
  // relies on self, which build sets before any plugin is initialized.
  void page_message(std::string_view window_label, std::string_view webview_label, const access::Origin& origin,
                    std::string message, std::function<void(std::string)> reply) override {
    channel.handle(App(self.lock()), window_label, webview_label, origin, message, std::move(reply));
  }
  void earlier_document_message(std::string message, std::function<void(std::string)> reply) override {
    channel.refuse(message, earlier_document_text, std::move(reply));
  }
  std::string page_api_script(std::string_view transport_js) const override {
    return page_api::script(transport_js);
  }
  // A path that names a blocked host is answered first, before the bundled pages are searched. An
  // unknown path gives nothing, which the backend answers as not found.
  std::optional<LocalResponse> local_request(std::string_view path) const override {
    if (const auto host = blocked_host(path)) return blocked_page_response(*host);
    const auto asset = local_page::lookup(context.local_pages, path);
    if (!asset) return std::nullopt;
    // The body is a copy of the bundled bytes, so the change of text below leaves the asset itself
    // as it was.
    LocalResponse response{std::string(reinterpret_cast<const char*>(asset->content.data()), asset->content.size()),
                           std::string(asset->mime_type)};
    // The connecting page stands in for a page whose process kept ending: the same page, with a
    // text that says so rather than blaming the network. The page itself stays free of scripts.
    if (path == "/" + std::string(stopped_page)) {
      // This must match the page's wording exactly, ellipsis included. If the page is reworded
      // without changing this text, nothing is found and the page goes out with its network
      // wording.
      constexpr std::string_view connecting = "Connecting to your shop\u2026";
      if (const auto at = response.body.find(connecting); at != std::string::npos)
        response.body.replace(at, connecting.size(), "The page stopped. Starting it again\u2026");
    }
    return response;
  }
  // The "blocked" page naming the site that was stopped, its button leading to the shop's start.
  std::optional<LocalResponse> blocked_page_response(std::string_view host) const {
    const auto asset = local_page::lookup(context.local_pages, "blocked.html");
    // The asset's own path is checked as well, so that a lookup answering with some other page is
    // not passed off as the blocked one.
    if (!asset || !asset->path.ends_with("blocked.html")) return std::nullopt;
    std::string body(reinterpret_cast<const char*>(asset->content.data()), asset->content.size());
    const auto& windows = context.config.windows;
    // A local request carries a path but no window label, so the button leads to the address of
    // the first configured window.
    const std::string home = windows.empty() ? std::string() : windows.front().url;
    // Puts text in place of the first occurrence of mark. Characters that would start a tag or an
    // entity, or end a double-quoted attribute, are escaped first: a host given as a&b is written
    // as a&amp;b.
    auto fill = [&body](std::string_view mark, std::string_view text) {
      std::string escaped;
      for (const char c : text) {
        if (c == '&') escaped += "&amp;";
        else if (c == '<') escaped += "&lt;";
        else if (c == '"') escaped += "&quot;";
        else escaped += c;
      }
      if (const auto at = body.find(mark); at != std::string::npos) body.replace(at, mark.size(), escaped);
    };
    fill("{host}", host);
    fill("{home}", home);
    return LocalResponse{std::move(body), std::string(asset->mime_type)};
  }
  // Returns true only outside till mode, and only when the request passes the access rules. In
  // till mode the answer is false even for an allowed site, because the window itself goes there.
  bool opens_in_browser(std::string_view window_label, const BrowserRequest& request) override {
    if (context.till.on) {
      // A till never hands anything to another program: an allowed site opens in the till's own
      // window, any other is refused.
      if (!till_site_allowed(till_rules(window_label), request.address)) {
        log::info("navigation", "window " + std::string(window_label) + ": a new window for " +
                                    log_origin(request.address) + " was refused in till mode");
        return false;
      }
      // Navigate is only queued here, so the engine gets its answer of false before the window
      // starts to load the address.
      carry_out(window_label, NavigationGuard::Navigate{request.address});
      return false;
    }
    const auto checked = check_browser_request(context.rules, window_label, request);
    if (!checked) {
      log::info("navigation", "window " + std::string(window_label) + ": a new window for " +
                                  log_origin(request.address) + " was dropped: " + checked.error());
    }
    return checked.has_value();
  }

  // The decision comes from the settings given to the Builder. A granted request is logged as
  // information, a refused one as a warning.
  bool permission_request(std::string_view window_label, const PermissionRequest& request) override {
    const auto answer = decide_permission(permissions, request);
    (answer.granted ? log::info : log::warning)("permissions", "window " + std::string(window_label) + ": " + answer.log_line);
    return answer.granted;
  }
  // An allowed address returns the default answer and leaves no log line. A refused one leaves
  // shown empty, so the window keeps its page; a blocked one also sends the window to the blocked
  // page.
  TopNavigationAnswer top_navigation(std::string_view label, std::string_view address) override {
    const auto verdict = judge_top_navigation(till_rules(label), address);
    if (verdict == TopNavigation::allow) return {};
    // Web addresses are logged through log_origin and others by scheme alone, so a data address is
    // logged as "data" without its content.
    const std::string what = "window " + std::string(label) + ": a navigation to " +
                             (address.starts_with("http") ? log_origin(address) : std::string(scheme_of(address)));
    if (verdict == TopNavigation::refuse) {
      log::info("navigation", what + " was refused");
      return {verdict, {}};
    }
    log::info("navigation", what + " was stopped in till mode");
    // This address leads back to local_request, which recognises the host in its path and fills in
    // the blocked page.
    auto shown = blocked_page_address(backend->local_origin(), address);
    carry_out(label, NavigationGuard::Navigate{shown});
    return {verdict, std::move(shown)};
  }
  // Without till mode or without a PIN the window closes at once. Otherwise the close is held back
  // by returning false, and the later exit request comes from the accepted PIN.
  bool window_may_close(std::string_view label) override {
    if (!context.till.on || !context.till.exit_pin) return true;
    ask_exit_pin(label, [weak = self] {
      if (auto s = weak.lock()) s->backend->request_exit(0);
    });
    return false;
  }
  // The PIN hash must be present, since it is read without a check here; window_may_close and
  // App::after_exit_pin both test for it first.
  void ask_exit_pin(std::string_view label, std::function<void()> accepted) {
    // One gate per run: closing the dialog never resets the count of wrong tries or the wait.
    if (!exit_pin_gate) {
      // The gate keeps its own copy of the hash and is shared with the dialog, so it does not
      // depend on the State while the dialog is open.
      exit_pin_gate = std::make_shared<ExitPinGate>(
          [hash = *context.till.exit_pin](std::string_view pin) {
            const bool right = pin_matches(hash, pin);
            if (!right) log::warning("till", "a wrong exit PIN was given");
            return right;
          });
    }
    log::info("till", "quitting asks for the exit PIN");
    backend->ask_exit_pin(label, exit_pin_gate, [accepted = std::move(accepted)] {
      log::info("till", "the exit PIN was given; quitting");
      accepted();
    });
  }
  // Gives the part before the first colon, so "mailto:x" yields "mailto"; text without a colon
  // comes back whole. The result points into address and must not outlive it.
  static std::string_view scheme_of(std::string_view address) { return address.substr(0, address.find(':')); }

  // The window's document is gone: replaced, or its page process ended. Its listeners go with it,
  // and so does anything granted to that document alone.
  void document_gone(std::string_view label) {
    // The page's event listeners are dropped first, so the functions called next can no longer
    // reach the old document through them.
    events.page_navigated(label);
    for (const auto& listener : document_gone_listeners) listener(label);
  }

  // The guard decides what the window does about its engine's events; this carries it out.
  bool engine_event(std::string_view label, const EngineEvent& event) override {
    // The registered listeners hear of a shown page or an ended process before the guard reacts,
    // and so before any recovery it orders.
    if (const auto* shown = std::get_if<engine::Committed>(&event))
      for (const auto& listener : shown_listeners) listener(label, shown->address);
    if (const auto* ended = std::get_if<engine::ProcessEnded>(&event))
      for (const auto& listener : process_ended_listeners) listener(label, *ended);
    // The guard only returns a list of actions and touches no window itself. Its takes_over value
    // goes back to the backend, which then keeps the engine's own error page away.
    auto reaction = guard(label).on(event, NavigationGuard::Clock::now());
    carry_out(label, reaction.actions);
    return reaction.takes_over;
  }
  void network_changed(bool available) override {
    // Only windows that already have a guard are told, meaning those that have had an engine
    // event.
    for (auto& [label, window] : guards) carry_out(label, window.network_changed(available));
  }
  // The visit picks the carry_out overload for the action's type, so a new kind of action needs
  // its own overload below before this compiles.
  void carry_out(std::string_view label, const std::vector<NavigationGuard::Action>& actions) {
    for (const auto& action : actions) std::visit([this, label](const auto& a) { carry_out(label, a); }, action);
  }
  // Label and address are copied into the queued work, because the views passed in may be gone by
  // the time it runs.
  void carry_out(std::string_view label, const NavigationGuard::Navigate& navigate) {
    // Never from inside the engine's own event: the navigation runs once the event is over.
    backend->post([weak = self, label = std::string(label), address = navigate.address] {
      if (auto s = weak.lock()) s->backend->navigate(label, address);
    });
  }
  // When the time is up, timer and ticket go back to the guard, which decides what is still due.
  // Its answer is carried out like any other and may arm a further timer.
  void carry_out(std::string_view label, const NavigationGuard::Arm& arm) {
    backend->post_after(arm.delay, [weak = self, label = std::string(label), timer = arm.timer, ticket = arm.ticket] {
      if (auto s = weak.lock()) s->carry_out(label, s->guard(label).due(timer, ticket));
    });
  }
  // A successful end needs no follow-up here: the engine reports it as ProcessEnded, and recovery
  // goes on from engine_event.
  void carry_out(std::string_view label, const NavigationGuard::EndProcess&) {
    if (!backend->end_web_process(label))
      log::warning("navigation", "window " + std::string(label) + ": the page's process cannot be ended");
  }
  void carry_out(std::string_view label, const NavigationGuard::DropDocument&) { document_gone(label); }
  void carry_out(std::string_view label, const NavigationGuard::Log& line) {
    const std::string text = "window " + std::string(label) + ": " + line.text;
    if (line.warning) log::warning("navigation", text);
    else log::info("navigation", text);
  }
  // Documents drawn for printing, one at a time; each has its time, after which its answer is the
  // error text and the engine's late answer is dropped.
  void submit_render(HtmlRender request, RenderDone done) {
    // done is passed as a copy because it is still needed when the queue is full; the caller is
    // then answered at once and nothing is started.
    if (!renders.add(std::move(request), done)) {
      done(std::unexpected(render_queue_full_text()));
      return;
    }
    start_next_render();
  }
  // Called after each accepted request and after each finished one, so it relies on next() giving
  // nothing while a render is in progress or when none is waiting.
  void start_next_render() {
    auto started = renders.next();
    if (!started) return;
    // The ticket ties the timer and the engine's answer to the same render. Whichever calls finish
    // first settles it, and for the other finish returns false. A timer left over from a render
    // that ended in time therefore cannot cancel the one after it.
    const auto ticket = started->ticket;
    backend->post_after(render_time_limit, [weak = self, ticket] {
      const auto s = weak.lock();
      if (!s || !s->renders.finish(ticket, std::unexpected(render_too_slow_text()))) return;
      // The render is settled before the engine is told to drop it, so an answer given during the
      // cancel is already too late to count.
      s->backend->cancel_render();
      s->start_next_render();
    });
    backend->render_html(std::move(started->request), [weak = self, ticket](RenderResult result) {
      const auto s = weak.lock();
      if (!s) return;
      // The next render starts once the engine has left this one's callback.
      if (s->renders.finish(ticket, std::move(result)))
        s->backend->post([weak] {
          if (const auto s = weak.lock()) s->start_next_render();
        });
    });
  }

  // Runs `call` on the event-loop thread and hands back its answer: at once on that thread;
  // from another, posted there while this one waits. When the loop drops the work unrun (it
  // ended), the answer is `dropped`.
  template <typename Call, typename Result = std::invoke_result_t<Call&>>
  Result on_loop(Call call, std::type_identity_t<Result> dropped) {
    // Waiting on the loop thread for posted work would block the very loop that has to run it, so
    // the call is made directly.
    if (std::this_thread::get_id() == loop_thread.load()) return call();
    // The posted work holds the only promise: freed unrun, it breaks, and the wait ends.
    auto promise = std::make_shared<std::promise<Result>>();
    // The future is taken before the promise moves into the queued work. The promise sits in a
    // shared_ptr because std::function needs a copyable callable and a promise cannot be copied.
    auto answer = promise->get_future();
    backend->post([promise = std::move(promise), call = std::move(call)]() mutable {
      try {
        promise->set_value(call());
      } catch (...) {
        // An exception from the call travels to the waiting thread and is thrown there by get(),
        // instead of escaping into the event loop.
        promise->set_exception(std::current_exception());
      }
    });
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return dropped;
    }
  }
  template <typename Call>
  void on_loop(Call call) {
    // Wraps a call without a result so that the waiting version can serve it. The answer is
    // discarded, so the caller does not learn whether a stopped loop dropped the work.
    on_loop([&call] { return call(), true; }, false);
  }

  // Makes the window's guard on first use and keeps it, so what it remembers lasts across
  // documents. The reference stays valid when guards are added for other windows, since map
  // entries do not move.
  NavigationGuard& guard(std::string_view label) {
    auto it = guards.find(label);
    if (it == guards.end()) {
      const auto& config = context.config;
      const auto* window = config.window(label);
      Home home{window ? window->url : std::string(), config.app_host, config.vendor_domain};
      it = guards.try_emplace(std::string(label), backend->local_origin(), std::move(home)).first;
    }
    return it->second;
  }

  const Context context;
  const std::vector<std::string> args;
  std::unique_ptr<Backend> backend;
  SetupStep setup;
  const Commands commands;
  Events events;
  Channel channel;
  // Each plugin arrives here after it has initialized successfully; restart empties the list
  // before the new process starts.
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::map<std::string, NavigationGuard, std::less<>> guards;  // per window label
  std::vector<std::function<void(std::string_view)>> document_gone_listeners;
  PermissionSettings permissions;
  std::vector<std::function<void(std::string_view, std::string_view)>> shown_listeners;
  std::vector<std::function<void(std::string_view, const engine::ProcessEnded&)>> process_ended_listeners;
  RenderQueue renders;
  // Weak so that the State does not keep itself alive. It is empty while the constructor runs and
  // is set by build straight afterwards.
  std::weak_ptr<State> self;
  std::shared_ptr<ExitPinGate> exit_pin_gate;
  // The thread that built the application and runs its loop.
  std::atomic<std::thread::id> loop_thread = std::this_thread::get_id();
};

namespace {

// The answer of Window and App calls whose work the loop dropped without running it.
const std::unexpected<std::string> loop_gone("the event loop is not running");

}  // namespace

// Window: each operation goes to the backend by label, on the loop thread.

std::expected<void, std::string> Window::show() {
  return app_.state_->on_loop([this] { return app_.state_->backend->show(label_); }, loop_gone);
}
std::expected<void, std::string> Window::unminimize() {
  return app_.state_->on_loop([this] { return app_.state_->backend->unminimize(label_); }, loop_gone);
}
std::expected<void, std::string> Window::set_focus() {
  return app_.state_->on_loop([this] { return app_.state_->backend->set_focus(label_); }, loop_gone);
}
std::expected<bool, std::string> Window::is_fullscreen() {
  return app_.state_->on_loop([this] { return app_.state_->backend->is_fullscreen(label_); },
                              std::expected<bool, std::string>(loop_gone));
}
std::expected<void, std::string> Window::set_fullscreen(bool fullscreen) {
  return app_.state_->on_loop([this, fullscreen] { return app_.state_->backend->set_fullscreen(label_, fullscreen); },
                              loop_gone);
}
std::expected<void, std::string> Window::eval(std::string_view script) {
  // The script is captured as a view without a copy. That holds because on_loop returns only once
  // the call has run or has been dropped.
  return app_.state_->on_loop([this, script] { return app_.state_->backend->eval(label_, script); }, loop_gone);
}
Answer Window::query(std::string_view operation) {
  return app_.state_->on_loop([this, operation] { return window_operation(*app_.state_->backend, label_, operation); },
                              Answer(loop_gone));
}

// App

void App::run() {
  const int code = run_loop();
  cleanup_before_exit();
  // Tasks and page calls may still be running on worker threads; nothing waits for them.
  end_process(code);
}

int App::run_loop() {
  State& s = *state_;
  // Must be set before the loop starts: if another thread built the App, an on_loop call from the
  // ready step would otherwise wait for the thread it is on.
  s.loop_thread = std::this_thread::get_id();
  return s.backend->run(s, [app = *this]() mutable {
    State& s = *app.state_;
    const auto icon = app.default_window_icon();
    if (const auto engine = s.backend->engine_version(); !engine.empty()) log::info("start", "web engine " + engine);
    // Taken by value, because the configuration is const and the till changes below are meant for
    // this start alone.
    for (auto window : s.context.config.windows) {
      if (!window.create) continue;
      if (s.context.till.on) {
        // The shop fills the screen with nothing around it, and nothing dropped on it is taken.
        window.till_mode = true;
        window.fullscreen = true;
        window.maximized = false;
        window.drag_drop_enabled = false;
      }
      if (auto created = s.backend->create_window(window, icon); !created) {
        fatal("Failed to create window " + window.label + ": " + created.error());
      }
      log::info("start", "window " + window.label + " created");
    }
    // Setup runs after the windows exist, so it can already find them with webview_window. A
    // failure here ends the start just as a failed window does.
    if (s.setup) {
      if (auto done = s.setup(app); !done) fatal("Failed to setup app: " + done.error());
    }
  });
}

const Context& App::context() const { return state_->context; }

// The window is looked up once, now; the result holds just the label, so later operations can
// still fail if it has closed since. A loop that has ended also gives nothing.
std::optional<Window> App::webview_window(std::string_view label) const {
  if (!state_->on_loop([this, label] { return state_->backend->has_window(label); }, false)) return std::nullopt;
  return Window(*this, std::string(label));
}

std::optional<config::Icon> App::default_window_icon() const {
  const auto& icon = state_->context.default_window_icon;
  if (icon.rgba.empty() || icon.width == 0 || icon.height == 0) return std::nullopt;
  // The pixel data must hold exactly four bytes per pixel: a 32 by 32 icon needs 4096. The product
  // is worked out in size_t, so large sides do not overflow a narrower type.
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return std::nullopt;
  return icon;
}

std::expected<void, std::string> App::create_tray(TrayIcon tray) const {
  return state_->on_loop([this, &tray] { return state_->backend->create_tray(*this, std::move(tray)); }, loop_gone);
}

std::expected<void, std::string> App::set_tray_tooltip(std::string_view id, std::string tooltip) const {
  return state_->on_loop([this, id, &tooltip] { return state_->backend->set_tray_tooltip(id, std::move(tooltip)); },
                         loop_gone);
}

bool App::request_exit(int code) const { return state_->backend->request_exit(code); }

// Without till mode or a PIN, then runs at once on the calling thread. Otherwise it runs after the
// right PIN is given, and not at all if the dialog is dismissed.
void App::after_exit_pin(std::function<void()> then) const {
  const auto& till = state_->context.till;
  if (!till.on || !till.exit_pin) return then();
  state_->on_loop([this, &then] {
    const auto& windows = state_->context.config.windows;
    state_->ask_exit_pin(windows.empty() ? std::string() : windows.front().label, std::move(then));
  });
}

void App::cleanup_before_exit() const { state_->backend->cleanup(); }

void App::restart() const {
  state_->backend->request_exit(0);
  cleanup_before_exit();
  // The guard goes first, so the new process does not hand its launch over to this one.
  state_->plugins.clear();
  // Replacing the process would lose output still held in the C library's buffers, so every stream
  // is flushed first. If the replacement fails, control returns and the process simply ends.
  std::fflush(nullptr);
  state_->backend->restart_process(state_->args);
  end_process(0);
}

// The task runs on a detached thread with its own App, which keeps the State alive until it
// finishes. The inner catch is needed because an exception leaving a thread's function terminates
// the program.
void App::spawn(std::function<void(App)> task) const {
  try {
    std::thread([app = *this, task = std::move(task)]() mutable {
      try {
        task(std::move(app));
      } catch (...) {
        // A task's outcome is dropped, failures included.
      }
    }).detach();
  } catch (const std::exception&) {
    // Without a thread the task cannot run; like its outcome, that is not reported.
  }
}

void App::post(std::function<void()> work) const { state_->backend->post(std::move(work)); }
void App::post_after(std::chrono::milliseconds delay, std::function<void()> work) const {
  state_->backend->post_after(delay, std::move(work));
}
std::optional<std::chrono::milliseconds> App::input_idle_time() const { return state_->backend->input_idle_time(); }

std::expected<std::filesystem::path, std::string> App::resource_dir() const {
  // The backend's own error text is replaced, so callers see the same message whatever went wrong.
  auto dir = state_->backend->resource_dir();
  if (!dir) return std::unexpected("unknown path");
  return dir;
}

// Returns once the backend has been asked; the person's choice arrives later through done. If the
// loop has ended, the request is dropped and done is not called.
void App::choose_save_file(std::string_view label, std::string title, std::string suggested_name,
                           std::function<void(std::optional<std::filesystem::path>)> done) const {
  state_->on_loop([this, label, &title, &suggested_name, &done] {
    state_->backend->choose_save_file(label, std::move(title), std::move(suggested_name), std::move(done));
  });
}

std::string App::local_origin() const { return state_->backend->local_origin(); }

void App::choose(std::string_view label, std::string title, std::vector<std::string> items,
                 std::function<void(std::optional<std::size_t>)> done) const {
  state_->on_loop([this, label, &title, &items, &done] {
    state_->backend->choose(label, std::move(title), std::move(items), std::move(done));
  });
}

std::expected<std::vector<std::uint8_t>, std::string> App::render_html(std::string html, int width, int max_height) const {
  // This call blocks until the drawing is done, and the drawing needs the loop, so on the loop
  // thread it could never finish.
  if (std::this_thread::get_id() == state_->loop_thread.load())
    return std::unexpected(std::string("A document is drawn for printing from a worker thread only."));
  // Shared between this call and the queued work, so an answer that arrives after the wait was
  // given up still has somewhere to go.
  auto promise = std::make_shared<std::promise<RenderResult>>();
  auto answer = promise->get_future();
  post([weak = std::weak_ptr<State>(state_), promise, request = HtmlRender{std::move(html), width, max_height}]() mutable {
    const auto s = weak.lock();
    if (!s) return;
    s->submit_render(std::move(request), [promise](RenderResult result) { promise->set_value(std::move(result)); });
  });
  // Every render ahead of this one ends within its time, so the wait has a bound; past it the
  // loop is gone or stuck.
  const auto longest = render_time_limit * static_cast<int>(render_waiting_limit + 2);
  // With a waiting limit of 3, for example, this waits for at most 5 render times.
  if (answer.wait_for(longest) != std::future_status::ready)
    return std::unexpected(std::string("The document could not be drawn for printing: the program is not answering."));
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("The document could not be drawn for printing: the program is ending."));
  }
}

// Returns before anything is delivered and may be called from any thread. The event, payload and
// target are copied, and the State is held strongly until the event has gone out.
void App::emit(std::string_view event, const nlohmann::json& payload, std::string_view target) const {
  post([state = state_, event = std::string(event), payload, target = std::string(target)] {
    state->events.emit(event, payload, target);
  });
}

const std::vector<std::string>& App::args() const { return state_->args; }

Events& App::events() const {
  // A reference handed to another thread could be used while the loop works on the same listeners,
  // so this stops the program instead.
  if (std::this_thread::get_id() != state_->loop_thread.load())
    fatal("the pages' event listeners were asked for outside the event-loop thread");
  return state_->events;
}

// The list is extended on the loop thread, the one that also walks it in engine_event. There is no
// removal, so what a listener captures must stay valid as long as the State does.
void App::on_main_document_shown(
    std::function<void(std::string_view window_label, std::string_view address)> listener) const {
  state_->on_loop([this, &listener] { state_->shown_listeners.push_back(std::move(listener)); });
}

void App::on_page_process_ended(
    std::function<void(std::string_view window_label, const engine::ProcessEnded& ended)> listener) const {
  state_->on_loop([this, &listener] { state_->process_ended_listeners.push_back(std::move(listener)); });
}

void App::on_document_gone(std::function<void(std::string_view window_label)> listener) const {
  state_->on_loop([this, &listener] { state_->document_gone_listeners.push_back(std::move(listener)); });
}

std::optional<App> App::Weak::lock() const {
  if (auto state = state_.lock()) return App(std::move(state));
  return std::nullopt;
}

// For callbacks and plugins that outlive a single call: the State owns the plugins, so a plugin
// storing a full App would keep both alive for good.
App::Weak App::weak() const {
  Weak weak;
  weak.state_ = state_;
  return weak;
}

// Builder

Builder::Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

// Adds to what earlier calls gave, whereas permissions and setup replace the earlier value.
Builder& Builder::commands(std::vector<Command> commands) {
  for (auto& command : commands) commands_.push_back(std::move(command));
  return *this;
}

Builder& Builder::permissions(PermissionSettings settings) {
  permissions_ = std::move(settings);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

// Moves the commands, settings, setup step and plugins out of the Builder, so one Builder serves
// for one App. Errors are returned as text, before any window exists.
std::expected<App, std::string> Builder::build(Context context, std::vector<std::string> args,
                                               std::unique_ptr<Backend> backend) {
  if (!backend) return std::unexpected("no window backend for this system");
  Commands commands;
  if (auto added = commands.add(shell_commands()); !added) return std::unexpected(added.error());
  if (auto added = commands.add(std::move(commands_)); !added) return std::unexpected(added.error());
  // Checked once both sets are in, so the definitions are compared with the complete list;
  // afterwards the State holds it as const.
  if (auto checked = commands.check(context.rules.definitions()); !checked) return std::unexpected(checked.error());
  auto state = std::make_shared<App::State>(std::move(context), std::move(args), std::move(backend),
                                            std::move(commands), std::move(setup_));
  // Set before the plugins start, since queued work and page messages reach the State through it.
  state->self = state;
  state->permissions = std::move(permissions_);
  App app(state);
  for (auto& plugin : plugins_) {
    // Plugins start in the order they were added. When one fails, the rest are not started, and
    // the error names the one that failed.
    if (auto ready = plugin->initialize(app); !ready) {
      return std::unexpected("plugin " + std::string(plugin->name()) + " failed to initialize: " + ready.error());
    }
    state->plugins.push_back(std::move(plugin));
  }
  plugins_.clear();
  return app;
}

}  // namespace quorvane::shell
