#include "shell/win32/webview.hpp"

#include <shellapi.h>
#include <shlwapi.h>

#include "access/access.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/win32/handles.hpp"
#include "shell/win32/com_handler.hpp"
#include "shell/win32/com_ptr.hpp"
#include "shell/win32/navigation.hpp"
#include "shell/win32/page_bridge.hpp"
#include "shell/win32/webview2.hpp"
#include "shell/reconnect.hpp"
#include "shell/till_mode.hpp"

namespace quorvane::shell::win32 {

using quorvane::win32::procedure;
using quorvane::win32::UniqueLibrary;

// Each document the top frame shows gets its own number; a reply goes only to the document that
// asked, since every document numbers its calls from 1.
using DocumentId = std::uint64_t;

struct WebView::State {
  HWND parent = nullptr;
  WebViewSettings settings;
  WebViewEvents events;
  UniqueLibrary loader;  // kept loaded for as long as the web view may exist
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  DocumentId document = 0;
  std::string code;  // the shown document's own code, once it has named it
  bool closed = false;
  bool script_added = false;  // documents get the page script from now on: navigations may start

  bool report(const EngineEvent& event) { return events.engine && events.engine(event); }
  // The shown document is gone (replaced, or lost with its process or the web view): replies still
  // on their way are dropped, and its code no longer admits a message.
  void forget_document() {
    ++document;
    code.clear();
  }

  // A reply belongs to the document that asked; a later one, even of the same origin, must not
  // read it or take it for the answer to a call of its own.
  void post_to(std::string_view text, DocumentId to) {
    if (to != document || !webview || closed) return;
    webview->PostWebMessageAsString(to_wide(text).c_str());
  }

  void fail(std::string description, WebViewFailure failure) {
    if (closed) return;
    closed = true;
    if (events.failed) events.failed(std::move(description), failure);
  }
};

namespace {

using State = WebView::State;

std::string describe(std::string_view what, HRESULT result) {
  char code[16];
  wsprintfA(code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string(what) + " failed: " + code;
}

WebViewFailure failure_of(HRESULT result) { return means_runtime_missing(result) ? WebViewFailure::runtime_missing : WebViewFailure::other; }

struct FrameOrigin {
  bool top = false;
  std::string address;
};

// The frame that asked for a new window, as the engine tells it; an engine too old to tell counts
// as a frame that is not the top document, so nothing opens.
FrameOrigin frame_of(ICoreWebView2NewWindowRequestedEventArgs* args) {
  ComPtr<ICoreWebView2NewWindowRequestedEventArgs3> args3;
  args->QueryInterface(IID_ICoreWebView2NewWindowRequestedEventArgs3, reinterpret_cast<void**>(args3.put()));
  ComPtr<ICoreWebView2FrameInfo> info;
  if (!args3 || FAILED(args3->get_OriginalSourceFrameInfo(info.put())) || !info) return {};
  FrameOrigin frame;
  CoString source;
  if (SUCCEEDED(info->get_Source(source.put()))) frame.address = from_wide(source.get());
  const auto info2 = query<ICoreWebView2FrameInfo2>(info, IID_ICoreWebView2FrameInfo2);
  COREWEBVIEW2_FRAME_KIND kind = COREWEBVIEW2_FRAME_KIND_UNKNOWN;
  if (info2 && SUCCEEDED(info2->get_FrameKind(&kind))) frame.top = kind == COREWEBVIEW2_FRAME_KIND_MAIN_FRAME;
  return frame;
}

HRESULT answer_local_request(State& state, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  CoString uri;
  if (FAILED(request->get_Uri(uri.put()))) return S_OK;
  auto response = state.events.local_request ? state.events.local_request(local_path(from_wide(uri.get())))
                                             : std::nullopt;

  const std::string empty;
  const std::string& body = response ? response->body : empty;
  ComPtr<IStream> stream = ComPtr<IStream>(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  const std::wstring headers = response ? L"Content-Type: " + to_wide(response->mime_type) : L"";
  ComPtr<ICoreWebView2WebResourceResponse> answer;
  if (SUCCEEDED(state.environment->CreateWebResourceResponse(stream.get(), response ? 200 : 404,
                                                             response ? L"OK" : L"Not Found", headers.c_str(),
                                                             answer.put())))
    args->put_Response(answer.get());
  return S_OK;
}

// The runtime's kind for a page's request to reach the local network, which runtimes raise from
// where Local Network Access is enforced; this SDK does not name it yet.
constexpr int local_network_access_kind = 13;

PermissionKind permission_kind_of(COREWEBVIEW2_PERMISSION_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE: return PermissionKind::microphone;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA: return PermissionKind::camera;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION: return PermissionKind::geolocation;
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS: return PermissionKind::notifications;
    case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ: return PermissionKind::clipboard_read;
    case COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES: return PermissionKind::midi;
    default: return static_cast<int>(kind) == local_network_access_kind ? PermissionKind::local_network_access : PermissionKind::other;
  }
}

// Each lock is an engine setting of its own, on the interface version that brought it; a runtime
// too old to offer one has not the behaviour it turns off either.
void lock_for_till(const ComPtr<ICoreWebView2Settings>& settings) {
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  if (auto s3 = query<ICoreWebView2Settings3>(settings, IID_ICoreWebView2Settings3))
    s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  if (auto s5 = query<ICoreWebView2Settings5>(settings, IID_ICoreWebView2Settings5)) s5->put_IsPinchZoomEnabled(FALSE);
  if (auto s6 = query<ICoreWebView2Settings6>(settings, IID_ICoreWebView2Settings6))
    s6->put_IsSwipeNavigationEnabled(FALSE);
}

void configure(State& state) {
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(state.webview->get_Settings(settings.put())) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDevToolsEnabled(state.settings.devtools && !state.settings.till_mode ? TRUE : FALSE);
    if (state.settings.till_mode) lock_for_till(settings);
  }
  // Files dropped on the window must not reach the page's own drop handling.
  if (auto controller4 = query<ICoreWebView2Controller4>(state.controller, IID_ICoreWebView2Controller4))
    controller4->put_AllowExternalDrop(FALSE);
}

void refuse_downloads(const std::shared_ptr<State>& shared) {
  auto webview4 = query<ICoreWebView2_4>(shared->webview, IID_ICoreWebView2_4);
  if (!webview4) return;  // a runtime without download events saves nothing by itself either
  EventRegistrationToken token{};
  webview4->add_DownloadStarting(
      make_handler<ICoreWebView2DownloadStartingEventHandler>(
          IID_ICoreWebView2DownloadStartingEventHandler,
          [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
            if (!args) return S_OK;
            args->put_Cancel(TRUE);
            std::string from;
            ComPtr<ICoreWebView2DownloadOperation> operation;
            CoString uri;
            if (SUCCEEDED(args->get_DownloadOperation(operation.put())) && operation &&
                SUCCEEDED(operation->get_Uri(uri.put())))
              from = log_origin(from_wide(uri.get()));
            log::info("navigation", "a download" + (from.empty() ? std::string() : " from " + from) +
                                        " was refused in till mode");
            return S_OK;
          })
          .get(),
      &token);
}

void subscribe(const std::shared_ptr<State>& shared) {
  State& state = *shared;
  std::weak_ptr<State> weak = shared;
  EventRegistrationToken token{};

  state.webview->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            auto state = weak.lock();
            if (!state || state->closed || !state->events.message) return S_OK;
            CoString text, source, shown;
            // Only texts are messages of the channel; anything else a page posts is dropped.
            if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;
            if (FAILED(args->get_Source(source.put()))) return S_OK;
            // The engine may hand over a message of the document just left after the next one
            // began to load. A message names no document, only its sender's address, and a
            // document's address changes within its origin only; a sender of another origin
            // than the shown document is gone, and its answer must not reach the shown one (which
            // may be foreign). There is no one left to answer.
            std::string sender = from_wide(source.get());
            if (FAILED(state->webview->get_Source(shown.put())) ||
                !access::same_origin(sender, from_wide(shown.get())))
              return S_OK;
            // Within the origin the document's code tells: until the shown document has named
            // its code every call is an earlier one's, and after that only its own code counts.
            auto posted = read_posted(from_wide(text.get()));
            if (!posted) return S_OK;
            if (posted->hello) {
              state->code = std::move(posted->code);
              return S_OK;
            }
            if (state->code.empty() || posted->code != state->code) return S_OK;
            // The reply goes back through the loop, to this document only.
            auto reply = [weak, post = state->events.post, document = state->document](std::string text) {
              post([weak, document, text = std::move(text)] {
                if (auto state = weak.lock()) state->post_to(text, document);
              });
            };
            state->events.message(std::move(posted->text), classify_source(sender), std::move(reply));
            return S_OK;
          })
          .get(),
      &token);

  state.webview->AddWebResourceRequestedFilter(std::wstring(local_origin_filter).c_str(),
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  state.webview->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            auto state = weak.lock();
            return state && !state->closed ? answer_local_request(*state, args) : S_OK;
          })
          .get(),
      &token);

  state.webview->add_ContentLoading(make_handler<ICoreWebView2ContentLoadingEventHandler>(
                                        IID_ICoreWebView2ContentLoadingEventHandler,
                                        [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                                          auto state = weak.lock();
                                          if (!state || state->closed) return S_OK;
                                          // A message of the document just left may still
                                          // come; the new document's code tells them apart.
                                          state->forget_document();
                                          state->report(engine::Replaced{});
                                          return S_OK;
                                        })
                                        .get(),
                                    &token);

  // Only the top document's navigations: sub-frames report through events of their own.
  state.webview->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            auto state = weak.lock();
            if (!state || state->closed || !args) return S_OK;
            CoString uri;
            if (FAILED(args->get_Uri(uri.put()))) return S_OK;
            const std::string address = from_wide(uri.get());
            // Redirects come here too, so a sign-in through an allowed site comes back. A stopped
            // navigation never started as far as the window's guard is concerned.
            if (state->events.top_navigation &&
                state->events.top_navigation(address).verdict != TopNavigation::allow) {
              args->put_Cancel(TRUE);
              return S_OK;
            }
            state->report(engine::Started{address});
            return S_OK;
          })
          .get(),
      &token);
  state.webview->add_NavigationCompleted(
      make_handler<ICoreWebView2NavigationCompletedEventHandler>(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          [weak](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
            auto state = weak.lock();
            if (!state || state->closed || !args) return S_OK;
            BOOL success = FALSE;
            args->get_IsSuccess(&success);
            COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
            args->get_WebErrorStatus(&status);
            int http_status = 0;
            ComPtr<ICoreWebView2NavigationCompletedEventArgs2> args2;
            if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NavigationCompletedEventArgs2,
                                               reinterpret_cast<void**>(args2.put()))) &&
                args2)
              args2->get_HttpStatusCode(&http_status);
            CoString source;
            if (!sender || FAILED(sender->get_Source(source.put()))) return S_OK;
            for (const auto& event : read_navigation(from_wide(source.get()), success != FALSE, status, http_status))
              if (state->report(event)) break;
            return S_OK;
          })
          .get(),
      &token);

  if (state.settings.till_mode) refuse_downloads(shared);

  // No popup web view ever exists: web addresses the shell lets through go to the user's browser,
  // the rest nowhere.
  state.webview->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            args->put_Handled(TRUE);
            auto state = weak.lock();
            if (!state || state->closed || !state->events.new_window) return S_OK;
            CoString uri;
            if (FAILED(args->get_Uri(uri.put()))) return S_OK;
            const std::string address = from_wide(uri.get());
            BOOL user = FALSE;
            if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
            const FrameOrigin frame = frame_of(args);
            const BrowserRequest request{address, user != FALSE, frame.top, classify_source(frame.address)};
            if (state->events.new_window(request) && opens_in_browser(address))
              ShellExecuteW(nullptr, L"open", to_wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            return S_OK;
          })
          .get(),
      &token);

  // Every permission request is answered by the shell, and marked handled so no prompt shows.
  state.webview->add_PermissionRequested(
      make_handler<ICoreWebView2PermissionRequestedEventHandler>(
          IID_ICoreWebView2PermissionRequestedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
            if (!args) return S_OK;
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            ComPtr<ICoreWebView2PermissionRequestedEventArgs2> args2;
            if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs2,
                                               reinterpret_cast<void**>(args2.put()))) &&
                args2)
              args2->put_Handled(TRUE);
            auto state = weak.lock();
            if (!state || state->closed || !state->events.permission) return S_OK;
            COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
            args->get_PermissionKind(&kind);
            CoString uri;
            PermissionRequest request;
            if (SUCCEEDED(args->get_Uri(uri.put())) && uri.get()) request.address = from_wide(uri.get());
            request.kind = permission_kind_of(kind);
            if (request.kind == PermissionKind::other) request.engine_name = "kind " + std::to_string(static_cast<int>(kind));
            if (state->events.permission(request)) args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
            return S_OK;
          })
          .get(),
      &token);
}

// The kinds of process end the page survives, named for the log.
std::string other_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED: return "a frame's page process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED: return "the engine's GPU process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED: return "a utility process of the engine exited";
    default: return "a helper process of the engine exited (kind " + std::to_string(static_cast<int>(kind)) + ")";
  }
}

void create_environment(const std::shared_ptr<State>& shared);

// The web view is closed and made again on the same parent; the next navigation loads into the
// new one. Every reply still on its way belonged to a document that is gone.
void recreate(const std::shared_ptr<State>& shared) {
  State& state = *shared;
  if (state.controller) state.controller->Close();
  state.webview.reset();
  state.controller.reset();
  state.environment.reset();
  state.script_added = false;
  state.forget_document();
  // The shell decides what the new web view shows: the page again, or the connecting page.
  state.settings.url.clear();
  create_environment(shared);
}

void subscribe_to_failures(const std::shared_ptr<State>& shared) {
  std::weak_ptr<State> weak = shared;
  EventRegistrationToken token{};
  shared->webview->add_ProcessFailed(
      make_handler<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            auto state = weak.lock();
            if (!state || state->closed || !args) return S_OK;
            COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
            if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            auto& events = state->events;
            switch (kind) {
              case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
                state->report(engine::ResponsiveChanged{false});
                break;
              case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: {
                state->forget_document();
                engine::ProcessEnded ended{ProcessEnd::crashed};
                // Newer runtimes tell how the process ended and which module failed.
                ComPtr<ICoreWebView2ProcessFailedEventArgs2> args2;
                args->QueryInterface(IID_ICoreWebView2ProcessFailedEventArgs2, reinterpret_cast<void**>(args2.put()));
                int exit_code = 0;
                if (args2 && SUCCEEDED(args2->get_ExitCode(&exit_code))) ended.exit_code = exit_code;
                const auto args3 =
                    query<ICoreWebView2ProcessFailedEventArgs3>(args2, IID_ICoreWebView2ProcessFailedEventArgs3);
                CoString module;
                if (args3 && SUCCEEDED(args3->get_FailureSourceModulePath(module.put())))
                  ended.module = from_wide(module.get());
                state->report(ended);
                break;
              }
              case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
                // The controller is dead with it: nothing of this web view works any more.
                recreate(state);
                state->report(engine::ProcessEnded{ProcessEnd::browser_exited});
                break;
              default:
                if (events.other_process_ended) events.other_process_ended(other_process(kind));
                break;
            }
            return S_OK;
          })
          .get(),
      &token);
}

HRESULT on_controller(const std::weak_ptr<State>& weak, HRESULT result, ICoreWebView2Controller* controller) {
  auto shared = weak.lock();
  if (!shared || shared->closed) {
    if (controller) controller->Close();
    return S_OK;
  }
  State& state = *shared;
  if (FAILED(result) || !controller) {
    state.fail(describe("CreateCoreWebView2Controller", result), WebViewFailure::other);
    return S_OK;
  }
  controller->AddRef();
  state.controller = ComPtr<ICoreWebView2Controller>(controller);
  if (FAILED(controller->get_CoreWebView2(state.webview.put())) || !state.webview) {
    state.fail("the web view controller has no web view", WebViewFailure::other);
    return S_OK;
  }
  configure(state);
  subscribe(shared);
  subscribe_to_failures(shared);
  RECT client{};
  GetClientRect(state.parent, &client);
  controller->put_Bounds(client);
  controller->put_IsVisible(TRUE);

  // Navigate only once the page script is registered, so the first document has it too.
  state.webview->AddScriptToExecuteOnDocumentCreated(
      to_wide(state.settings.document_script).c_str(),
      make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [weak](HRESULT, LPCWSTR) -> HRESULT {
            auto state = weak.lock();
            if (!state || state->closed || !state->webview) return S_OK;
            state->script_added = true;
            if (!state->settings.url.empty()) state->webview->Navigate(to_wide(state->settings.url).c_str());
            return S_OK;
          })
          .get());
  return S_OK;
}

HRESULT on_environment(const std::weak_ptr<State>& weak, HRESULT result, ICoreWebView2Environment* environment) {
  auto shared = weak.lock();
  if (!shared || shared->closed) return S_OK;
  State& state = *shared;
  if (FAILED(result) || !environment) {
    state.fail(describe("CreateCoreWebView2EnvironmentWithOptions", result), failure_of(result));
    return S_OK;
  }
  environment->AddRef();
  state.environment = ComPtr<ICoreWebView2Environment>(environment);
  HRESULT started = environment->CreateCoreWebView2Controller(
      state.parent, make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                        [weak](HRESULT result, ICoreWebView2Controller* controller) {
                          return on_controller(weak, result, controller);
                        })
                        .get());
  if (FAILED(started)) state.fail(describe("CreateCoreWebView2Controller", started), WebViewFailure::other);
  return S_OK;
}

void create_environment(const std::shared_ptr<State>& shared) {
  State& state = *shared;
  // A full path, so the loader is never picked up from anywhere but beside the executable.
  state.loader.reset(LoadLibraryExW(state.settings.loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!state.loader) {
    state.fail("WebView2Loader.dll could not be loaded: error " + std::to_string(GetLastError()),
               WebViewFailure::loader_missing);
    return;
  }
  using Create = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  auto create = procedure<Create>(state.loader.get(), "CreateCoreWebView2EnvironmentWithOptions");
  if (!create) {
    state.fail("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions", WebViewFailure::loader_missing);
    return;
  }
  std::weak_ptr<State> weak = shared;
  HRESULT result = create(nullptr, state.settings.user_data_folder.c_str(), nullptr,
                          make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                              IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                              [weak](HRESULT result, ICoreWebView2Environment* environment) {
                                return on_environment(weak, result, environment);
                              })
                              .get());
  if (FAILED(result)) state.fail(describe("CreateCoreWebView2EnvironmentWithOptions", result), failure_of(result));
}

}  // namespace

bool means_runtime_missing(long result) {
  return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

WebView::WebView(HWND parent, WebViewSettings settings, WebViewEvents events) : state_(std::make_shared<State>()) {
  state_->parent = parent;
  state_->settings = std::move(settings);
  state_->events = std::move(events);
}

WebView::~WebView() {
  state_->closed = true;
  if (state_->controller) state_->controller->Close();
  state_->webview.reset();
  state_->controller.reset();
}

void WebView::start() { create_environment(state_); }

void WebView::fit_to_parent() {
  if (!state_->controller) return;
  RECT client{};
  GetClientRect(state_->parent, &client);
  state_->controller->put_Bounds(client);
}

void WebView::parent_moved() {
  if (state_->controller) state_->controller->NotifyParentWindowPositionChanged();
}

void WebView::focus() {
  if (state_->controller) state_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

std::expected<void, std::string> WebView::eval(std::string_view script) {
  if (!state_->webview || state_->closed) return std::unexpected("the web view is not ready");
  HRESULT result = state_->webview->ExecuteScript(
      to_wide(script).c_str(), make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                   IID_ICoreWebView2ExecuteScriptCompletedHandler,
                                   [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; })
                                   .get());
  if (FAILED(result)) return std::unexpected(describe("ExecuteScript", result));
  return {};
}

std::expected<void, std::string> WebView::open_devtools() {
  if (!state_->webview || state_->closed) return std::unexpected("the web view is not ready");
  if (HRESULT result = state_->webview->OpenDevToolsWindow(); FAILED(result)) return std::unexpected(describe("OpenDevToolsWindow", result));
  return {};
}

void WebView::end_page_process() {
  if (state_->closed) return;
  recreate(state_);
  state_->report(engine::ProcessEnded{ProcessEnd::ended_by_shell});
}

void WebView::navigate(std::string_view address) {
  if (state_->closed) return;
  // A web view being made loads it once its documents get the page script.
  if (!state_->webview || !state_->script_added) {
    state_->settings.url = std::string(address);
    return;
  }
  state_->webview->Navigate(to_wide(address).c_str());
}

void WebView::post(std::string_view text) {
  if (!state_->webview || state_->closed) return;
  state_->webview->PostWebMessageAsString(to_wide(text).c_str());
}

std::string WebView::source() const {
  if (!state_->webview) return {};
  CoString source;
  if (FAILED(state_->webview->get_Source(source.put()))) return {};
  return from_wide(source.get());
}

ICoreWebView2Environment* WebView::environment() const {
  return state_->closed ? nullptr : state_->environment.get();
}

HMODULE WebView::engine_library() const { return state_->loader.get(); }

std::optional<RECT> WebView::bounds() const {
  RECT bounds{};
  if (!state_->controller || FAILED(state_->controller->get_Bounds(&bounds))) return std::nullopt;
  return bounds;
}

}  // namespace quorvane::shell::win32
