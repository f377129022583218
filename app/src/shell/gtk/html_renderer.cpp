#include "shell/gtk/html_renderer.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/log.hpp"

namespace quorvane::shell::gtk {

namespace {

constexpr const char* print_scheme = "quorvane-print";
// Our own scripts (measuring, hearing of refused loads) run in a world the document cannot see.
constexpr const char* print_world = "quorvane-print";
// Only what the document carries inside itself may load; scripts of any kind are off as well.
constexpr const char* document_policy =
    "default-src 'none'; img-src data:; style-src 'unsafe-inline' data:; font-src data:; media-src data:";
constexpr const char* refusal_listener =
    "document.addEventListener('securitypolicyviolation',"
    " e => window.webkit.messageHandlers.refused.postMessage(String(e.blockedURI)), true);";

using Surface = Unique<cairo_surface_t*, cairo_surface_destroy>;
using Cairo = Unique<cairo_t*, cairo_destroy>;
using JsValue = GRef<JSCValue>;

// What a log line may say of a refused address: its scheme and host, never the rest.
std::string address_for_log(std::string_view address) {
  const auto scheme_end = address.find(':');
  if (scheme_end == std::string_view::npos) return std::string(address.substr(0, 40));
  if (address.substr(scheme_end, 3) != "://") return std::string(address.substr(0, scheme_end + 1));
  const auto host_end = address.find_first_of("/?#", scheme_end + 3);
  return std::string(address.substr(0, host_end));
}

// A PNG of the first `width` columns of `surface` (a document wider than the paper is cut, as
// the paper would cut it).
std::expected<std::vector<std::uint8_t>, std::string> png_of(cairo_surface_t* surface, int width) {
  const int height = cairo_image_surface_get_height(surface);
  Surface cut(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  {
    Cairo cr(cairo_create(cut.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_set_source_surface(cr.get(), surface, 0, 0);
    cairo_paint(cr.get());
  }
  std::vector<std::uint8_t> png;
  const auto status = cairo_surface_write_to_png_stream(
      cut.get(),
      [](void* out, const unsigned char* data, unsigned int length) {
        auto& bytes = *static_cast<std::vector<std::uint8_t>*>(out);
        bytes.insert(bytes.end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(std::string("The drawn document could not be kept."));
  return png;
}

}  // namespace

struct HtmlRenderer::Run {
  HtmlRenderer* owner = nullptr;
  HtmlRender request;
  RenderDone done;
  std::string address;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* scripts = nullptr;
  GRef<GCancellable> cancellable{g_cancellable_new()};
  bool loaded = false;

  // Nothing of this run is called back once it is over; its widgets go once the engine has left
  // the callback it may be in.
  ~Run() {
    g_cancellable_cancel(cancellable.get());
    g_signal_handlers_disconnect_by_data(view, this);
    g_signal_handlers_disconnect_by_data(scripts, this);
    g_idle_add_once([](gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }, window);
  }

  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, Run* run) {
    if (event != WEBKIT_LOAD_FINISHED || run->loaded) return;
    run->loaded = true;
    // The full height first: a document too tall is refused before anything is drawn.
    webkit_web_view_evaluate_javascript(
        view, "[document.documentElement.scrollWidth, document.documentElement.scrollHeight]", -1, print_world,
        nullptr, run->cancellable.get(), &Run::measured, run);
  }

  static void measured(GObject* source, GAsyncResult* result, gpointer data) {
    GErrorRef error;
    const JsValue value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.put()));
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* run = static_cast<Run*>(data);
    if (!value || !jsc_value_is_array(value.get()))
      return run->owner->end(std::unexpected(std::string("The document's size could not be measured.")));
    const JsValue height(jsc_value_object_get_property_at_index(value.get(), 1));
    const double tall = jsc_value_to_double(height.get());
    if (!(tall <= run->request.max_height))
      return run->owner->end(std::unexpected("The document is taller than " + std::to_string(run->request.max_height) +
                                             " dots, more than a receipt can be."));
    webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, run->cancellable.get(), &Run::drawn, run);
  }

  static void drawn(GObject* source, GAsyncResult* result, gpointer data) {
    GErrorRef error;
    const Surface surface(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.put()));
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* run = static_cast<Run*>(data);
    if (!surface) return run->owner->end(std::unexpected(std::string("The document could not be drawn.")));
    const int width = std::min(cairo_image_surface_get_width(surface.get()), run->request.width);
    run->owner->end(png_of(surface.get(), width));
  }

  static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, Run* run) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    // The document itself, once; no refresh, link or form takes the view anywhere else.
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !run->loaded && uri && run->address == uri)
      return FALSE;
    log::info("printing", "a document drawn for printing may not go to " + address_for_log(uri ? uri : ""));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, Run* run) {
    if (!run->loaded)
      run->owner->end(std::unexpected(std::string("The document could not be loaded: ") + error->message + "."));
    return TRUE;
  }

  static void ended(WebKitWebView*, WebKitWebProcessTerminationReason, Run* run) {
    run->owner->end(std::unexpected(std::string("The engine drawing the document stopped.")));
  }

  static void refused(WebKitUserContentManager*, WebKitJavascriptResult* result, Run*) {
    const GText text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
    log::info("printing", "a document drawn for printing asked for " + address_for_log(text.get() ? text.get() : "") +
                              ", which was refused");
  }
};

HtmlRenderer::~HtmlRenderer() { cancel(); }

void HtmlRenderer::cancel() { run_.reset(); }

void HtmlRenderer::end(RenderResult result) {
  auto run = std::move(run_);
  if (!run) return;
  RenderDone done = std::move(run->done);
  run.reset();
  if (done) done(std::move(result));
}

void HtmlRenderer::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!run_ || !uri || run_->address != uri) {
    log::info("printing", "a document drawn for printing asked for " + address_for_log(uri ? uri : "") +
                              ", which was refused");
    GErrorRef error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const std::string& html = run_->request.html;
  GRef<GInputStream> body(g_memory_input_stream_new_from_data(g_memdup2(html.data(), html.size()),
                                                              static_cast<gssize>(html.size()), g_free));
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(body.get(), static_cast<gint64>(html.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), "text/html; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", document_policy);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void HtmlRenderer::render(HtmlRender request, RenderDone done) {
  cancel();
  if (!context_) {
    // Nothing it stores outlives the process, and nothing of the windows' pages is in it.
    const GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
    context_ = GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(
        context_.get(), print_scheme,
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<HtmlRenderer*>(self)->serve(request); }, this,
        nullptr);
  }
  auto run = std::make_unique<Run>();
  run->owner = this;
  run->request = std::move(request);
  run->done = std::move(done);
  run->address = std::string(print_scheme) + "://document/" + std::to_string(++runs_);

  GRef<WebKitSettings> settings(webkit_settings_new());
  g_object_set(settings.get(), "enable-javascript-markup", FALSE, "enable-html5-local-storage", FALSE,
               "enable-html5-database", FALSE, "enable-page-cache", FALSE, "enable-webgl", FALSE, "enable-media", FALSE,
               "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
               "default-charset", "utf-8", "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
               nullptr);
  GRef<WebKitUserContentManager> scripts(webkit_user_content_manager_new());
  run->scripts = scripts.get();
  g_signal_connect(scripts.get(), "script-message-received::refused", G_CALLBACK(&Run::refused), run.get());
  webkit_user_content_manager_register_script_message_handler_in_world(scripts.get(), "refused", print_world);
  WebKitUserScript* listener =
      webkit_user_script_new_for_world(refusal_listener, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, print_world, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts.get(), listener);
  webkit_user_script_unref(listener);

  run->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "settings",
                                           settings.get(), "user-content-manager", scripts.get(), nullptr));
  // The view's width is the CSS width; its height only the least, as the snapshot takes the whole
  // document.
  run->window = gtk_offscreen_window_new();
  gtk_widget_set_size_request(GTK_WIDGET(run->view), run->request.width, 16);
  gtk_container_add(GTK_CONTAINER(run->window), GTK_WIDGET(run->view));
  g_signal_connect(run->view, "load-changed", G_CALLBACK(&Run::load_changed), run.get());
  g_signal_connect(run->view, "load-failed", G_CALLBACK(&Run::failed), run.get());
  g_signal_connect(run->view, "decide-policy", G_CALLBACK(&Run::decide), run.get());
  g_signal_connect(run->view, "web-process-terminated", G_CALLBACK(&Run::ended), run.get());
  gtk_widget_show_all(run->window);
  WebKitWebView* view = run->view;
  const std::string address = run->address;
  run_ = std::move(run);
  webkit_web_view_load_uri(view, address.c_str());
}

}  // namespace quorvane::shell::gtk
