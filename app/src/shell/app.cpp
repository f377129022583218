#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <thread>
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
#include "shell/navigation_watch.hpp"
#include "shell/shell_commands.hpp"
#include "shell/shell.hpp"
#include "shell/window_operations.hpp"

namespace quorvane::shell {

struct App::State final : BackendHost {
  State(Context c, std::vector<std::string> a, std::unique_ptr<Backend> b, Commands cmds, SetupStep s)
      : context(std::move(c)),
        args(std::move(a)),
        backend(std::move(b)),
        setup(std::move(s)),
        commands(std::move(cmds)),
        events(*backend),
        channel(context.rules, commands) {}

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
  std::optional<LocalResponse> local_request(std::string_view path) const override {
    const auto asset = local_page::lookup(context.local_pages, path);
    if (!asset) return std::nullopt;
    LocalResponse response{std::string(reinterpret_cast<const char*>(asset->content.data()), asset->content.size()),
                           std::string(asset->mime_type)};
    // The connecting page stands in for a page whose process kept ending: the same page, with a
    // text that says so rather than blaming the network. The page itself stays free of scripts.
    if (path == "/" + std::string(stopped_page)) {
      constexpr std::string_view connecting = "Connecting to your shop\u2026";
      if (const auto at = response.body.find(connecting); at != std::string::npos)
        response.body.replace(at, connecting.size(), "The page stopped. Starting it again\u2026");
    }
    return response;
  }
  void page_navigated(std::string_view window_label) override { document_gone(window_label); }
  bool opens_in_browser(std::string_view window_label, const BrowserRequest& request) override {
    const auto checked = check_browser_request(context.rules, window_label, request);
    if (!checked) {
      log::info("navigation", "window " + std::string(window_label) + ": a new window for " +
                                  log_origin(request.address) + " was dropped: " + checked.error());
    }
    return checked.has_value();
  }

  // The window's document is gone: replaced, or its page process ended. Its listeners go with it,
  // and so does anything granted to that document alone.
  void document_gone(std::string_view label) {
    events.page_navigated(label);
    for (const auto& listener : document_gone_listeners) listener(label);
  }

  // While the application cannot be reached, the window shows the connecting page and tries the
  // address again on a back-off; Reconnect decides, this carries it out and logs it.
  bool main_document_failed(std::string_view label, std::string_view address, LoadFailure failure,
                            bool page_replaced) override {
    const auto plan = reconnect(label).failed(address, failure, page_replaced);
    if (!plan) return false;
    if (means_offline(failure)) {
      log::warning("navigation", "window " + std::string(label) + ": the application at " + log_origin(address) +
                                     " cannot be reached (" + std::string(describe(failure)) + "); trying again in " +
                                     std::to_string(plan->delay.count()) + " s");
    }
    carry_out(label, *plan, backend->local_origin());
    // The window has taken over: an error page of the engine's would be read as the application
    // having answered (it is a document at the address tried) and end the retries.
    return true;
  }
  // Shows `connecting_page` when the plan says so, and tries the plan's target after its delay.
  void carry_out(std::string_view label, const Reconnect::Plan& plan, std::string connecting_page) {
    // Never from inside the engine's own event: the navigation runs once the event is over.
    if (plan.show_connecting_page) {
      backend->post([weak = self, label = std::string(label), page = std::move(connecting_page)] {
        if (auto s = weak.lock()) s->backend->navigate(label, page);
      });
    }
    retry_after(label, plan);
  }
  void retry_after(std::string_view label, const Reconnect::Plan& plan) {
    backend->post_after(plan.delay, [weak = self, label = std::string(label), ticket = plan.ticket] {
      auto s = weak.lock();
      if (!s) return;
      if (auto target = s->reconnect(label).due(ticket)) s->backend->navigate(label, *target);
    });
  }
  // The page comes back at the address it was shown from, with a new document, bridge token and
  // listeners; when its process keeps ending, the connecting page says so and retries it.
  void web_process_ended(std::string_view label, ProcessEnd reason) override {
    document_gone(label);
    auto& w = watch(label);
    const auto recovery = w.process_ended(reason, NavigationWatch::Clock::now());
    const std::string what = "window " + std::string(label) + ": the page's process ended (" +
                             std::string(describe(reason)) + ")";
    if (!recovery) {
      log::warning("navigation", what);
      return;
    }
    if (!recovery->plan) {
      log::warning("navigation", what + "; loading " + log_origin(recovery->address) + " again");
      backend->post([weak = self, label = std::string(label), address = recovery->address] {
        if (auto s = weak.lock()) s->backend->navigate(label, address);
      });
      return;
    }
    log::warning("navigation", what + ", " + std::to_string(process_ends_in_span) + " times within " +
                                   std::to_string(process_end_span.count()) + " minutes; trying " +
                                   log_origin(recovery->address) + " again in " +
                                   std::to_string(recovery->plan->delay.count()) + " s");
    // The engine needs a new page process first, which may take longer than the first step of the
    // back-off; the wait starts once the connecting page is shown, so that it is seen at all.
    backend->post([weak = self, label = std::string(label)] {
      if (auto s = weak.lock()) s->backend->navigate(label, s->backend->local_origin() + std::string(stopped_page));
    });
    stopped_retries.insert_or_assign(std::string(label), *recovery->plan);
  }
  // A page that stops answering for unresponsive_time_out has its process ended; the engine then
  // reports the end, and the page comes back as after any end.
  void web_process_responsive(std::string_view label, bool responsive) override {
    auto& w = watch(label);
    const bool was = w.responsive();
    const auto ticket = w.responsive_changed(responsive);
    if (was != w.responsive()) {
      log::info("navigation", "window " + std::string(label) + ": the page " +
                                  (responsive ? "responds again" : "is not responding"));
    }
    if (!ticket) return;
    backend->post_after(unresponsive_time_out, [weak = self, label = std::string(label), ticket = *ticket] {
      auto s = weak.lock();
      if (!s || !s->watch(label).hung(ticket)) return;
      log::warning("navigation", "window " + label + ": the page has not responded for " +
                                     std::to_string(unresponsive_time_out.count()) + " s; ending its process");
      if (!s->backend->end_web_process(label))
        log::warning("navigation", "window " + label + ": the page's process cannot be ended");
    });
  }
  // A load that neither arrives nor fails within the time-out counts as timed out; the connecting
  // page then replaces it, which also stops it.
  void main_document_started(std::string_view label, std::string_view address) override {
    const auto ticket = reconnect(label).started(address);
    if (!ticket) return;
    backend->post_after(main_document_time_out, [weak = self, label = std::string(label),
                                                 address = std::string(address), ticket = *ticket] {
      auto s = weak.lock();
      if (s && s->reconnect(label).load_timed_out(ticket))
        s->main_document_failed(label, address, LoadFailure::timed_out, false);
    });
  }
  void main_document_shown(std::string_view label, std::string_view address) override {
    for (const auto& listener : shown_listeners) listener(label, address);
    if (const std::string stopped = backend->local_origin() + std::string(stopped_page); address == stopped) {
      // What the staff saw, for whoever reads the log afterwards.
      log::info("navigation", "window " + std::string(label) + ": the connecting page says the page stopped");
      if (const auto retry = stopped_retries.find(label); retry != stopped_retries.end()) {
        const auto plan = retry->second;
        stopped_retries.erase(retry);
        retry_after(label, plan);
      }
    }
    if (watch(label).shown(address)) {
      log::info("navigation", "window " + std::string(label) + ": the application at " + log_origin(address) +
                                  " answered again");
    }
  }
  void network_changed(bool available) override {
    for (auto& [label, window] : watches) {
      if (auto target = window.reconnect().network_changed(available)) {
        log::info("navigation", "window " + label + ": the network is back; trying the application again now");
        backend->post([weak = self, label, target = std::move(*target)] {
          if (auto s = weak.lock()) s->backend->navigate(label, target);
        });
      }
    }
  }
  NavigationWatch& watch(std::string_view label) {
    auto it = watches.find(label);
    if (it == watches.end()) {
      const auto& config = context.config;
      const auto* window = config.window(label);
      Home home{window ? window->url : std::string(), config.app_host, config.vendor_domain};
      it = watches.try_emplace(std::string(label), backend->local_origin(), std::move(home)).first;
    }
    return it->second;
  }
  Reconnect& reconnect(std::string_view label) { return watch(label).reconnect(); }

  const Context context;
  const std::vector<std::string> args;
  std::unique_ptr<Backend> backend;
  SetupStep setup;
  const Commands commands;
  Events events;
  Channel channel;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::map<std::string, NavigationWatch, std::less<>> watches;  // per window label
  std::vector<std::function<void(std::string_view)>> document_gone_listeners;
  std::vector<std::function<void(std::string_view, std::string_view)>> shown_listeners;
  std::map<std::string, Reconnect::Plan, std::less<>> stopped_retries;  // waiting for the connecting page
  std::weak_ptr<State> self;
};

// Window: each operation goes to the backend by label.

std::expected<void, std::string> Window::show() { return backend_->show(label_); }
std::expected<void, std::string> Window::unminimize() { return backend_->unminimize(label_); }
std::expected<void, std::string> Window::set_focus() { return backend_->set_focus(label_); }
std::expected<bool, std::string> Window::is_fullscreen() { return backend_->is_fullscreen(label_); }
std::expected<void, std::string> Window::set_fullscreen(bool fullscreen) {
  return backend_->set_fullscreen(label_, fullscreen);
}
std::expected<void, std::string> Window::eval(std::string_view script) { return backend_->eval(label_, script); }
Answer Window::query(std::string_view operation) { return window_operation(*backend_, label_, operation); }

// App

void App::run() {
  const int code = run_loop();
  cleanup_before_exit();
  // Tasks and page calls may still be running on worker threads; nothing waits for them.
  end_process(code);
}

int App::run_loop() {
  State& s = *state_;
  return s.backend->run(s, [app = *this]() mutable {
    State& s = *app.state_;
    const auto icon = app.default_window_icon();
    if (const auto engine = s.backend->engine_version(); !engine.empty()) log::info("start", "web engine " + engine);
    for (const auto& window : s.context.config.windows) {
      if (!window.create) continue;
      if (auto created = s.backend->create_window(window, icon); !created) {
        fatal("Failed to create window " + window.label + ": " + created.error());
      }
      log::info("start", "window " + window.label + " created");
    }
    if (s.setup) {
      if (auto done = s.setup(app); !done) fatal("Failed to setup app: " + done.error());
    }
  });
}

const Context& App::context() const { return state_->context; }

std::optional<Window> App::webview_window(std::string_view label) const {
  if (!state_->backend->has_window(label)) return std::nullopt;
  return Window(*state_->backend, std::string(label));
}

std::optional<config::Icon> App::default_window_icon() const {
  const auto& icon = state_->context.default_window_icon;
  if (icon.rgba.empty() || icon.width == 0 || icon.height == 0) return std::nullopt;
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return std::nullopt;
  return icon;
}

std::expected<void, std::string> App::create_tray(TrayIcon tray) const {
  return state_->backend->create_tray(*this, std::move(tray));
}

bool App::request_exit(int code) const { return state_->backend->request_exit(code); }

void App::cleanup_before_exit() const { state_->backend->cleanup(); }

void App::restart() const {
  state_->backend->request_exit(0);
  cleanup_before_exit();
  // The guard goes first, so the new process does not hand its launch over to this one.
  state_->plugins.clear();
  std::fflush(nullptr);
  state_->backend->restart_process(state_->args);
  end_process(0);
}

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
  auto dir = state_->backend->resource_dir();
  if (!dir) return std::unexpected("unknown path");
  return dir;
}

std::string App::local_origin() const { return state_->backend->local_origin(); }

void App::emit(std::string_view event, const nlohmann::json& payload, std::string_view target) const {
  post([state = state_, event = std::string(event), payload, target = std::string(target)] {
    state->events.emit(event, payload, target);
  });
}

const std::vector<std::string>& App::args() const { return state_->args; }

Events& App::events() const { return state_->events; }

void App::on_main_document_shown(
    std::function<void(std::string_view window_label, std::string_view address)> listener) const {
  state_->shown_listeners.push_back(std::move(listener));
}

void App::on_document_gone(std::function<void(std::string_view window_label)> listener) const {
  state_->document_gone_listeners.push_back(std::move(listener));
}

std::optional<App> App::Weak::lock() const {
  if (auto state = state_.lock()) return App(std::move(state));
  return std::nullopt;
}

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

Builder& Builder::commands(std::vector<Command> commands) {
  for (auto& command : commands) commands_.push_back(std::move(command));
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

std::expected<App, std::string> Builder::build(Context context, std::vector<std::string> args,
                                               std::unique_ptr<Backend> backend) {
  if (!backend) return std::unexpected("no window backend for this system");
  Commands commands;
  if (auto added = commands.add(shell_commands()); !added) return std::unexpected(added.error());
  if (auto added = commands.add(std::move(commands_)); !added) return std::unexpected(added.error());
  if (auto checked = commands.check(context.rules.definitions()); !checked) return std::unexpected(checked.error());
  auto state = std::make_shared<App::State>(std::move(context), std::move(args), std::move(backend),
                                            std::move(commands), std::move(setup_));
  state->self = state;
  App app(state);
  for (auto& plugin : plugins_) {
    if (auto ready = plugin->initialize(app); !ready) {
      return std::unexpected("plugin " + std::string(plugin->name()) + " failed to initialize: " + ready.error());
    }
    state->plugins.push_back(std::move(plugin));
  }
  plugins_.clear();
  return app;
}

}  // namespace quorvane::shell
