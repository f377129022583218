// The GTK 3 + WebKitGTK backend: the event loop, the windows with their web views, the local
// origin and the bridge between pages and the command channel.
#include "shell/backend.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "common/fatal.hpp"
#include "config/config.hpp"
#include "shell/gtk/bridge_scripts.hpp"
#include "shell/gtk/gobject_ref.hpp"

namespace quorvane::shell {
namespace gtk {
namespace {

using nlohmann::json;

constexpr const char* local_scheme = "quorvane";
constexpr const char* local_origin_address = "quorvane://localhost/";

struct WindowState;

// The tray icon with its menu; GTK calls back with this record until the program ends.
struct TrayState {
  App app;
  TrayIcon tray;
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
};

struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
using UserScript = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(const Context& context) : config_(context.config) {}

  int run(BackendHost& host, std::function<void()> ready) override;
  bool request_exit(int code) override;
  void cleanup() override;
  void post(std::function<void()> work) override;

  std::expected<void, std::string> create_window(const config::WindowConfig& window,
                                                 const std::optional<config::Icon>& icon) override;
  bool has_window(std::string_view label) const override { return find(label) != nullptr; }
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> unminimize(std::string_view label) override;
  std::expected<void, std::string> set_focus(std::string_view label) override;
  std::expected<bool, std::string> is_fullscreen(std::string_view label) override;
  std::expected<void, std::string> set_fullscreen(std::string_view label, bool fullscreen) override;
  std::expected<void, std::string> eval(std::string_view label, std::string_view script) override;
  Answer window_operation(std::string_view label, std::string_view operation) override;
  void deliver_to_page(std::string_view label, std::string message) override;
  std::expected<void, std::string> create_tray(App app, TrayIcon tray) override;
  void restart_process(const std::vector<std::string>& args) override;
  std::expected<std::filesystem::path, std::string> resource_dir() const override;
  std::string local_origin() const override { return local_origin_address; }

  // Signal handlers.
  void page_message(WindowState& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void window_destroyed(WindowState& window);
  void page_navigated(WindowState& window) { host_->page_navigated(window_label(window)); }
  void local_request(WebKitURISchemeRequest* request);
  bool tls_failure(WindowState& window, const char* uri, GTlsCertificate* certificate);

 private:
  WindowState* find(std::string_view label) const;
  void create_web_context();
  static const std::string& window_label(const WindowState& window);
  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

  const config::Config config_;  // a copy: the context moves into the application after this is made
  BackendHost* host_ = nullptr;
  std::thread::id loop_thread_;
  std::atomic<bool> running_ = false;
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
  WebKitWebView* view = nullptr;
  GdkWindowState state = GdkWindowState(0);
  bool always_on_top = false;
  // Between the start of a navigation and its commit, the address the engine reports may belong to
  // the next document while messages of the previous one still arrive.
  bool navigating = false;
};

bool carries_files(GdkDragContext* drag) {
  for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next) {
    const GText name(gdk_atom_name(GDK_POINTER_TO_ATOM(t->data)));
    if (name && std::string_view(name.get()) == "text/uri-list") return true;
  }
  return false;
}

// A queued piece of work; GLib owns it and frees it whether or not it ever runs.
gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

int GtkBackend::run(BackendHost& host, std::function<void()> ready) {
  host_ = &host;
  loop_thread_ = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) fatal("Failed to initialize GTK: the display cannot be opened");
  create_web_context();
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

void GtkBackend::create_web_context() {
  const auto& config = config_;
  GRef<WebKitWebsiteDataManager> data;
  if (config.windows.empty() || !config.windows.front().incognito) {
    // Pages keep their cookies and storage between runs, under the application's own folders.
    const GText data_dir(g_build_filename(g_get_user_data_dir(), config.identifier.c_str(), nullptr));
    const GText cache_dir(g_build_filename(g_get_user_cache_dir(), config.identifier.c_str(), nullptr));
    data = GRef<WebKitWebsiteDataManager>(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.get(), "base-cache-directory",
        cache_dir.get(), nullptr)));
    const GText cookies(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 cookies.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    data = GRef<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
  }
  webkit_website_data_manager_set_tls_errors_policy(data.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);
  web_context_ = GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));

  webkit_web_context_register_uri_scheme(
      web_context_.get(), local_scheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkBackend*>(self)->local_request(request); },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, local_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, local_scheme);

  if (const auto ca = config::test_ca_file(); !ca.empty()) {
    GError* error = nullptr;
    test_ca_ = GRef<GTlsDatabase>(g_tls_file_database_new(std::string(ca).c_str(), &error));
    if (error) g_error_free(error);
  }
}

WindowState* GtkBackend::find(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::expected<void, std::string> GtkBackend::create_window(const config::WindowConfig& config,
                                                           const std::optional<config::Icon>& icon) {
  if (find(config.label)) return std::unexpected("a window labelled " + config.label + " already exists");
  auto state = std::make_unique<WindowState>();
  WindowState& w = *state;
  w.backend = this;
  w.label = config.label;

  // The page API in the page's own world, in every frame; the bridge in the isolated world, top
  // frame only; the message handler only in the isolated world.
  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string api = host_->page_api_script(transport_script());
  UserScript api_script(webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                           nullptr));
  const std::string bridge(bridge_script());
  UserScript bridge_user_script(webkit_user_script_new_for_world(
      bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      bridge_world, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), bridge_user_script.get());
  webkit_user_content_manager_add_script(content.get(), api_script.get());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), message_handler,
                                                                              bridge_world)) {
    return std::unexpected("the page message handler cannot be registered");
  }
  const std::string signal = std::string("script-message-with-reply-received::") + message_handler;
  g_signal_connect(content.get(), signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto& w = *static_cast<WindowState*>(data);
                     w.backend->page_message(w, value, reply);
                     return TRUE;
                   }),
                   &w);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                        "user-content-manager", content.get(), "settings", settings, nullptr));
  g_object_unref(settings);

  w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w.window, config.title.c_str());
  if (config.width > 0 && config.height > 0) gtk_window_set_default_size(w.window, config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(w.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(w.window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(w.window, config.resizable);
  if (icon) {
    GRef<GdkPixbuf> picture(gdk_pixbuf_new_from_bytes(
        GBytesRef(g_bytes_new(icon->rgba.data(), icon->rgba.size())).get(), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(icon->width), static_cast<int>(icon->height), static_cast<int>(icon->width * 4)));
    gtk_window_set_icon(w.window, picture.get());
  }
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));

  if (!config.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(w.view));
  // Files dropped on the window stay with the shell: the page never receives them.
  g_signal_connect(w.view, "drag-motion",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) -> gboolean {
                     if (!carries_files(drag)) return FALSE;
                     gdk_drag_status(drag, GdkDragAction(0), time);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(w.view, "drag-drop",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) -> gboolean {
                     if (!carries_files(drag)) return FALSE;
                     gtk_drag_finish(drag, FALSE, FALSE, time);
                     return TRUE;
                   }),
                   nullptr);

  // Zoom stays at 100 %: nothing here binds zoom keys, and a page cannot change it.
  g_signal_connect(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto& w = *static_cast<WindowState*>(data);
                     if (event == WEBKIT_LOAD_STARTED) w.navigating = true;
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       w.navigating = false;
                       w.backend->page_navigated(w);
                     }
                     if (event == WEBKIT_LOAD_FINISHED) w.navigating = false;
                   }),
                   &w);
  g_signal_connect(w.view, "load-failed-with-tls-errors",
                   G_CALLBACK(+[](WebKitWebView*, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                                  gpointer data) -> gboolean {
                     auto& w = *static_cast<WindowState*>(data);
                     return w.backend->tls_failure(w, uri, certificate);
                   }),
                   &w);
  g_signal_connect(w.window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     static_cast<WindowState*>(data)->state = event->new_window_state;
                     return FALSE;
                   }),
                   &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& w = *static_cast<WindowState*>(data);
                     w.backend->window_destroyed(w);
                   }),
                   &w);

  windows_.emplace(config.label, std::move(state));
  webkit_web_view_load_uri(w.view, config.url.c_str());
  if (config.maximized) gtk_window_maximize(w.window);
  if (config.fullscreen) gtk_window_fullscreen(w.window);
  gtk_widget_show(GTK_WIDGET(w.view));
  if (config.visible) {
    gtk_widget_show(GTK_WIDGET(w.window));
    if (config.focus) gtk_window_present(w.window);
  }
  return {};
}

const std::string& GtkBackend::window_label(const WindowState& window) { return window.label; }

void GtkBackend::page_message(WindowState& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!jsc_value_is_string(value)) return;  // the bridge sends only texts; nothing to answer
  const GText text(jsc_value_to_string(value));
  // The sender is the top document of this web view: the bridge exists in no other frame. Its
  // address is the one the engine reports now. While a navigation is under way that address may
  // already name the next document, so such calls are refused. What remains is a message that the
  // previous document sent just before a commit and that arrives after it: it is checked against
  // the new document's address, and its answer goes nowhere, since the old page is gone.
  const char* uri = webkit_web_view_get_uri(w.view);
  const access::Origin origin = w.navigating || !uri ? access::Origin(access::RemoteOrigin{""})
                                                     : access::origin_of(uri, local_origin_address);
  // The reply needs a value of the sender's script context; both stay alive until it is sent.
  struct Pending {
    GRef<JSCContext> context;
    std::shared_ptr<WebKitScriptMessageReply> reply;
  };
  auto pending = std::make_shared<Pending>(
      Pending{GRef<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))),
              std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply),
                                                        webkit_script_message_reply_unref)});
  auto answer = [this, pending](std::string text) {
    auto deliver = [pending, text = std::move(text)] {
      GRef<JSCValue> result(jsc_value_new_string(pending->context.get(), text.c_str()));
      webkit_script_message_reply_return_value(pending->reply.get(), result.get());
    };
    if (on_loop_thread()) {
      deliver();
    } else {
      post(std::move(deliver));
    }
  };
  host_->page_message(w.label, w.label, origin, std::string(text.get()), std::move(answer));
}

void GtkBackend::window_destroyed(WindowState& w) {
  const auto it = windows_.find(w.label);
  if (it == windows_.end()) return;
  auto state = std::move(it->second);
  windows_.erase(it);
  if (!cleaning_ && windows_.empty() && gtk_main_level() > 0) gtk_main_quit();
}

void GtkBackend::local_request(WebKitURISchemeRequest* request) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  const bool ours = uri && g_uri_get_host(uri) && std::string_view(g_uri_get_host(uri)) == "localhost" &&
                    g_uri_get_port(uri) == -1;
  const std::string path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  const auto response = ours ? host_->local_request(path) : std::nullopt;
  if (!response) {
    GErrorRef error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // A fresh copy per request: the embedded table is never handed out.
  GBytesRef body(g_bytes_new(response->body.data(), response->body.size()));
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
  GRef<WebKitURISchemeResponse> answer(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response->body.size())));
  webkit_uri_scheme_response_set_status(answer.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(answer.get(), response->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

bool GtkBackend::tls_failure(WindowState& w, const char* uri, GTlsCertificate* certificate) {
  // Only test and demo builds carry a certificate authority of their own; release builds trust
  // the system store alone, which the engine has already applied.
  if (!test_ca_ || !uri || !certificate) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  const int port = g_uri_get_port(parsed);
  g_uri_unref(parsed);
  if (host.empty()) return false;
  GRef<GSocketConnectable> identity(g_network_address_new(host.c_str(), static_cast<guint16>(port > 0 ? port : 443)));
  GError* error = nullptr;
  const GTlsCertificateFlags flags =
      g_tls_database_verify_chain(test_ca_.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                  identity.get(), nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  if (error) {
    g_error_free(error);
    return false;
  }
  if (flags != 0) return false;
  webkit_web_context_allow_tls_certificate_for_host(web_context_.get(), certificate, host.c_str());
  webkit_web_view_load_uri(w.view, uri);
  return true;
}

std::expected<void, std::string> GtkBackend::show(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::unexpected("window not found");
  gtk_widget_show(GTK_WIDGET(w->window));
  return {};
}

std::expected<void, std::string> GtkBackend::unminimize(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::unexpected("window not found");
  gtk_window_deiconify(w->window);
  return {};
}

std::expected<void, std::string> GtkBackend::set_focus(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::unexpected("window not found");
  // The window manager honours a focus request only with a current X server time.
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w->window));
  guint32 time = GDK_CURRENT_TIME;
  if (native && GDK_IS_X11_WINDOW(native)) time = gdk_x11_get_server_time(native);
  gtk_window_present_with_time(w->window, time);
  return {};
}

std::expected<bool, std::string> GtkBackend::is_fullscreen(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::unexpected("window not found");
  return (w->state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

std::expected<void, std::string> GtkBackend::set_fullscreen(std::string_view label, bool fullscreen) {
  auto* w = find(label);
  if (!w) return std::unexpected("window not found");
  if (fullscreen) {
    gtk_window_fullscreen(w->window);
  } else {
    gtk_window_unfullscreen(w->window);
  }
  return {};
}

std::expected<void, std::string> GtkBackend::eval(std::string_view label, std::string_view script) {
  auto* w = find(label);
  if (!w) return std::unexpected("window not found");
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return json{{"name", model ? json(model) : json(nullptr)},
              {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
              {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
              {"scaleFactor", scale}};
}

Answer GtkBackend::window_operation(std::string_view label, std::string_view op) {
  auto* w = find(label);
  if (!w) return std::unexpected("Window " + std::string(label) + " not found.");
  GtkWindow* win = w->window;
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(win));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(win));
  auto size = [scale](int width, int height) { return json{{"width", width * scale}, {"height", height * scale}}; };
  auto position = [scale](int x, int y) { return json{{"x", x * scale}, {"y", y * scale}}; };

  if (op == "title") return json(gtk_window_get_title(win) ? gtk_window_get_title(win) : "");
  if (op == "is_maximized") return json((w->state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  if (op == "is_minimized") return json((w->state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (op == "is_fullscreen") return json((w->state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (op == "is_focused") return json(gtk_window_is_active(win) != FALSE);
  if (op == "is_visible") return json(gtk_widget_get_visible(GTK_WIDGET(win)) != FALSE);
  if (op == "is_decorated") return json(gtk_window_get_decorated(win) != FALSE);
  if (op == "is_resizable") return json(gtk_window_get_resizable(win) != FALSE);
  if (op == "is_maximizable" || op == "is_minimizable") return json(true);
  if (op == "is_closable") return json(gtk_window_get_deletable(win) != FALSE);
  if (op == "is_enabled") return json(gtk_widget_get_sensitive(GTK_WIDGET(win)) != FALSE);
  if (op == "is_always_on_top") return json(w->always_on_top);
  if (op == "scale_factor") return json(scale);
  if (op == "inner_size") {
    return size(gtk_widget_get_allocated_width(GTK_WIDGET(w->view)), gtk_widget_get_allocated_height(GTK_WIDGET(w->view)));
  }
  if (op == "outer_size") {
    if (!native) return size(0, 0);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(native, &frame);
    return size(frame.width, frame.height);
  }
  if (op == "inner_position") {
    int x = 0, y = 0;
    if (native) gdk_window_get_origin(native, &x, &y);
    return position(x, y);
  }
  if (op == "outer_position") {
    if (!native) return position(0, 0);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(native, &frame);
    return position(frame.x, frame.y);
  }
  if (op == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json(dark ? "dark" : "light");
  }
  if (op == "internal_toggle_maximize") {
    if (!gtk_window_get_resizable(win)) return json(nullptr);
    if (w->state & GDK_WINDOW_STATE_MAXIMIZED) {
      gtk_window_unmaximize(win);
    } else {
      gtk_window_maximize(win);
    }
    return json(nullptr);
  }
  if (op == "get_all_windows") {
    json labels = json::array();
    for (const auto& [name, _] : windows_) labels.push_back(name);
    return labels;
  }
  if (op == "current_monitor") {
    return monitor_json(native ? gdk_display_get_monitor_at_window(display, native) : nullptr);
  }
  if (op == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
  if (op == "available_monitors") {
    json monitors = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return monitors;
  }
  if (op == "cursor_position") {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return position(x, y);
  }
  // Android and iOS notions, and a point query that needs arguments this channel does not carry.
  return std::unexpected("The window operation " + std::string(op) + " is not available on this system.");
}

void GtkBackend::deliver_to_page(std::string_view label, std::string message) {
  auto* w = find(label);
  if (!w || w->navigating) return;
  // The text travels as an argument, never as part of the script's source.
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "text", g_variant_new_string(message.c_str()));
  const auto body = deliver_function();
  webkit_web_view_call_async_javascript_function(w->view, body.data(), static_cast<gssize>(body.size()),
                                                 g_variant_builder_end(&arguments), bridge_world, nullptr, nullptr,
                                                 nullptr, nullptr);
}

void tray_event(TrayState& t, GdkEventButton* event, TrayEvent::Kind kind, TrayEvent::ButtonState state) {
  TrayEvent e;
  e.kind = kind;
  e.button = event->button == 1 ? TrayEvent::Button::left
             : event->button == 3 ? TrayEvent::Button::right
                                  : TrayEvent::Button::middle;
  e.state = state;
  e.x = event->x_root;
  e.y = event->y_root;
  GdkRectangle area{};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (gtk_status_icon_get_geometry(t.icon, nullptr, &area, nullptr)) e.icon = Rect{double(area.x), double(area.y), double(area.width), double(area.height)};
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (t.tray.on_tray) t.tray.on_tray(t.app, e);
}

std::expected<void, std::string> GtkBackend::create_tray(App app, TrayIcon tray) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  auto state = std::make_unique<TrayState>(TrayState{std::move(app), std::move(tray)});
  TrayState& t = *state;
  t.icon = gtk_status_icon_new();
  if (!t.icon) return std::unexpected("the tray icon cannot be created");
  if (t.tray.icon && t.tray.icon->rgba.size() == std::size_t{t.tray.icon->width} * t.tray.icon->height * 4) {
    GBytesRef bytes(g_bytes_new(t.tray.icon->rgba.data(), t.tray.icon->rgba.size()));
    GRef<GdkPixbuf> picture(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                      static_cast<int>(t.tray.icon->width),
                                                      static_cast<int>(t.tray.icon->height),
                                                      static_cast<int>(t.tray.icon->width * 4)));
    if (picture) gtk_status_icon_set_from_pixbuf(t.icon, picture.get());
  }
  gtk_status_icon_set_tooltip_text(t.icon, t.tray.tooltip.c_str());
  gtk_status_icon_set_title(t.icon, t.tray.tooltip.c_str());

  t.menu = gtk_menu_new();
  g_object_ref_sink(t.menu);
  for (const auto& item : t.tray.menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    g_object_set_data_full(G_OBJECT(entry), "quorvane-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer data) {
                       auto& t = *static_cast<TrayState*>(data);
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "quorvane-id"));
                       if (t.tray.on_menu && id) t.tray.on_menu(t.app, id);
                     }),
                     &t);
    gtk_menu_shell_append(GTK_MENU_SHELL(t.menu), entry);
  }
  gtk_widget_show_all(t.menu);

  g_signal_connect(t.icon, "button-press-event",
                   G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto& t = *static_cast<TrayState*>(data);
                     if (event->type == GDK_2BUTTON_PRESS) {
                       tray_event(t, event, TrayEvent::Kind::double_click, TrayEvent::ButtonState::pressed);
                     } else if (event->type == GDK_BUTTON_PRESS) {
                       tray_event(t, event, TrayEvent::Kind::click, TrayEvent::ButtonState::pressed);
                     }
                     return TRUE;
                   }),
                   &t);
  g_signal_connect(t.icon, "button-release-event",
                   G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto& t = *static_cast<TrayState*>(data);
                     const bool opens_menu = event->button == 3 || (event->button == 1 && t.tray.menu_on_left_click);
                     if (opens_menu && !t.tray.menu.empty()) {
                       gtk_menu_popup_at_pointer(GTK_MENU(t.menu), reinterpret_cast<GdkEvent*>(event));
                     }
                     tray_event(t, event, TrayEvent::Kind::click, TrayEvent::ButtonState::released);
                     return TRUE;
                   }),
                   &t);
  gtk_status_icon_set_visible(t.icon, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  trays_.push_back(std::move(state));
  return {};
}

void GtkBackend::restart_process(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
}

std::expected<std::filesystem::path, std::string> GtkBackend::resource_dir() const {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::unexpected("unknown path");
  return exe.parent_path();
}

}  // namespace
}  // namespace gtk

std::unique_ptr<Backend> make_backend(const Context& context) { return std::make_unique<gtk::GtkBackend>(context); }

}  // namespace quorvane::shell
