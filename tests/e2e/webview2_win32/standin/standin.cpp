// A stand-in for WebView2Loader.dll and the engine behind it, driven by an end-to-end test. It
// offers the interfaces of the SDK a current runtime offers to the program (or, with
// QUORVANE_WEBVIEW2_STANDIN_OLD=1, only the first versions, as an old runtime would), plays the
// documents the test asks for, and reports every call the program makes that the test checks.
#include <shlobj.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "standin/engine.hpp"
#include "stubs.hpp"

namespace standin {

bool connect_to_test(std::function<void(json)> dispatch);

namespace {

// An event's add_ and remove_ methods over the list of its handlers.
#define STANDIN_EVENT(Name, Handler, handlers)                                                         \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* h, EventRegistrationToken* t) override {              \
    return handlers.add(h, t);                                                                        \
  }                                                                                                   \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken t) override { return handlers.remove(t); }

// A getter's answer: the value through the caller's pointer.
template <class T, class V>
HRESULT give(T* out, V value) {
  *out = value;
  return S_OK;
}

bool old_runtime() {
  char value[8] = {};
  return GetEnvironmentVariableA("QUORVANE_WEBVIEW2_STANDIN_OLD", value, sizeof value) > 0 && value[0] == '1';
}

std::string hresult_text(HRESULT result) {
  char text[16];
  wsprintfA(text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p, bool add = true) : p_(p) {
    if (p_ && add) p_->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref& operator=(Ref o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Handlers of one event, by registration token.
template <class Handler>
class Handlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    token->value = ++next_;
    entries_.emplace(token->value, Ref<Handler>(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    entries_.erase(token.value);
    return S_OK;
  }
  std::size_t size() const { return entries_.size(); }
  template <class... Args>
  void fire(Args... args) {
    auto copy = entries_;  // a handler may remove itself
    for (auto& [token, handler] : copy) handler->Invoke(args...);
  }

 private:
  std::int64_t next_ = 0;
  std::map<std::int64_t, Ref<Handler>> entries_;
};

// What the program did and what the test has shown, shared by the objects of one engine.
struct Engine {
  HWND parent = nullptr;
  std::string user_data_folder;
  std::string browser_folder;
  json settings = json::object();
  std::int64_t document = 0;
  std::string source;
  std::vector<std::string> filters;
  // Documents drawn for printing: the picture the test gives as the drawing, what the program
  // set on the print view.
  std::string print_png;
  json print_settings = json::object();
  // Captures are left unanswered, as an engine still drawing a document would leave them.
  bool print_hold = false;
};
Engine engine;

// ---- event arguments ----

class MessageArgs final : public Counted<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::optional<std::string> text, std::string json_text)
      : source_(std::move(source)), text_(std::move(text)), json_(std::move(json_text)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return answer_query("WebMessageReceivedEventArgs", riid, out, {&IID_ICoreWebView2WebMessageReceivedEventArgs});
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give(source, co_string(source_)); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override { return give(out, co_string(json_)); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = nullptr;
    if (!text_) return E_INVALIDARG;
    *out = co_string(*text_);
    return S_OK;
  }

 private:
  std::string source_;
  std::optional<std::string> text_;
  std::string json_;
};

class ContentLoadingArgs final : public Counted<StubICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoadingArgs(std::uint64_t navigation) : navigation_(navigation) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return answer_query("ContentLoadingEventArgs", riid, out, {&IID_ICoreWebView2ContentLoadingEventArgs});
  }
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override { return give(value, FALSE); }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return give(value, navigation_); }

 private:
  std::uint64_t navigation_;
};

class ProcessFailedArgs final : public Counted<StubICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return answer_query("ProcessFailedEventArgs", riid, out, {&IID_ICoreWebView2ProcessFailedEventArgs});
  }
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    return give(kind, kind_);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// A page's permission request: what the program set on it is read back by the test.
class PermissionArgs final : public Counted<StubICoreWebView2PermissionRequestedEventArgs2> {
 public:
  PermissionArgs(std::string uri, COREWEBVIEW2_PERMISSION_KIND kind) : uri_(std::move(uri)), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return answer_query("PermissionRequestedEventArgs", riid, out,
                        {&IID_ICoreWebView2PermissionRequestedEventArgs, &IID_ICoreWebView2PermissionRequestedEventArgs2});
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri, co_string(uri_)); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override { return give(kind, kind_); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override { return give(user, TRUE); }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override { return give(state, state_); }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    state_ = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return give(handled, handled_); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  std::string state() const {
    return state_ == COREWEBVIEW2_PERMISSION_STATE_ALLOW ? "allow" : state_ == COREWEBVIEW2_PERMISSION_STATE_DENY ? "deny" : "default";
  }
  bool handled() const { return handled_; }

 private:
  std::string uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  BOOL handled_ = FALSE;
};

class NavigationCompletedArgs final : public Counted<StubICoreWebView2NavigationCompletedEventArgs2> {
 public:
  NavigationCompletedArgs(bool success, int status, int http_status, std::uint64_t navigation)
      : success_(success), status_(status), http_status_(http_status), navigation_(navigation) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (old_runtime())
      return answer_query("NavigationCompletedEventArgs", riid, out, {&IID_ICoreWebView2NavigationCompletedEventArgs});
    return answer_query("NavigationCompletedEventArgs", riid, out,
                        {&IID_ICoreWebView2NavigationCompletedEventArgs, &IID_ICoreWebView2NavigationCompletedEventArgs2});
  }
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override { return give(value, success_ ? TRUE : FALSE); }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    return give(value, static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(status_));
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return give(value, navigation_); }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* value) override { return give(value, http_status_); }

 private:
  bool success_;
  int status_;
  int http_status_;
  std::uint64_t navigation_;
};

class NavigationStartingArgs final : public Counted<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::string uri, std::uint64_t navigation) : uri_(std::move(uri)), navigation_(navigation) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return answer_query("NavigationStartingEventArgs", riid, out, {&IID_ICoreWebView2NavigationStartingEventArgs});
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri, co_string(uri_)); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return give(value, TRUE); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return give(value, FALSE); }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return give(value, cancel_); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return give(value, navigation_); }
  bool cancelled() const { return cancel_; }

 private:
  std::string uri_;
  std::uint64_t navigation_;
  BOOL cancel_ = FALSE;
};

// The frame that asked for a new window: the top document or a frame inside it.
class FrameInfo final : public Counted<StubICoreWebView2FrameInfo2> {
 public:
  FrameInfo(std::string source, bool top) : source_(std::move(source)), top_(top) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return answer_query("FrameInfo", riid, out, {&IID_ICoreWebView2FrameInfo, &IID_ICoreWebView2FrameInfo2});
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give(source, co_string(source_)); }
  HRESULT STDMETHODCALLTYPE get_FrameKind(COREWEBVIEW2_FRAME_KIND* kind) override {
    return give(kind, top_ ? COREWEBVIEW2_FRAME_KIND_MAIN_FRAME : COREWEBVIEW2_FRAME_KIND_IFRAME);
  }

 private:
  std::string source_;
  bool top_;
};

class NewWindowArgs final : public Counted<StubICoreWebView2NewWindowRequestedEventArgs3> {
 public:
  // `frame` is null for a runtime too old to name the frame that asked.
  NewWindowArgs(std::string uri, bool user, Ref<FrameInfo> frame)
      : uri_(std::move(uri)), user_(user), frame_(std::move(frame)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (frame_) {
      return answer_query("NewWindowRequestedEventArgs", riid, out,
                          {&IID_ICoreWebView2NewWindowRequestedEventArgs, &IID_ICoreWebView2NewWindowRequestedEventArgs2,
                           &IID_ICoreWebView2NewWindowRequestedEventArgs3});
    }
    return answer_query("NewWindowRequestedEventArgs", riid, out, {&IID_ICoreWebView2NewWindowRequestedEventArgs});
  }
  HRESULT STDMETHODCALLTYPE get_OriginalSourceFrameInfo(ICoreWebView2FrameInfo** frame) override {
    frame_->AddRef();
    *frame = frame_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri, co_string(uri_)); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    new_window_ = window != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override { return give(window, nullptr); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return give(handled, handled_); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return give(value, user_); }
  bool handled() const { return handled_; }
  bool new_window() const { return new_window_; }

 private:
  std::string uri_;
  bool user_;
  Ref<FrameInfo> frame_;
  BOOL handled_ = FALSE;
  bool new_window_ = false;
};

class Request final : public Counted<StubICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return answer_query("WebResourceRequest", riid, out, {&IID_ICoreWebView2WebResourceRequest});
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri, co_string(uri_)); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give(method, co_string("GET")); }

 private:
  std::string uri_;
};

class Response final : public Counted<StubICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::string reason, std::string headers)
      : status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {
    if (!content) return;
    LARGE_INTEGER start{};
    content->Seek(start, STREAM_SEEK_SET, nullptr);
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0) body_.append(buffer, got);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return answer_query("WebResourceResponse", riid, out, {&IID_ICoreWebView2WebResourceResponse});
  }
  json describe() const {
    return {{"status", status_}, {"reason", reason_}, {"headers", headers_}, {"body", body_}};
  }

 private:
  int status_;
  std::string reason_;
  std::string headers_;
  std::string body_;
};

class ResourceArgs final : public Counted<StubICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::string uri) : request_(new Request(std::move(uri)), false) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return answer_query("WebResourceRequestedEventArgs", riid, out, {&IID_ICoreWebView2WebResourceRequestedEventArgs});
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    request_->AddRef();
    *request = request_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    *response = response_.get();
    if (*response) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = Ref<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    return give(context, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  }
  ICoreWebView2WebResourceResponse* response() const { return response_.get(); }

 private:
  Ref<Request> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
};

// ---- settings, web view, controller, environment ----

class Settings final : public Counted<StubICoreWebView2Settings6> {
 public:
  explicit Settings(json* store = &engine.settings) : store_(store) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (old_runtime()) return answer_query("Settings", riid, out, {&IID_ICoreWebView2Settings});
    return answer_query("Settings", riid, out,
                        {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                         &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6});
  }
#define STANDIN_SETTING(Name)                                           \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {          \
    *value = store_->value(#Name, true) ? TRUE : FALSE;                 \
    return S_OK;                                                        \
  }                                                                     \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {           \
    (*store_)[#Name] = value != FALSE;                                  \
    return S_OK;                                                        \
  }
  STANDIN_SETTING(IsScriptEnabled)
  STANDIN_SETTING(IsWebMessageEnabled)
  STANDIN_SETTING(AreDefaultScriptDialogsEnabled)
  STANDIN_SETTING(IsStatusBarEnabled)
  STANDIN_SETTING(AreDevToolsEnabled)
  STANDIN_SETTING(AreDefaultContextMenusEnabled)
  STANDIN_SETTING(AreHostObjectsAllowed)
  STANDIN_SETTING(IsZoomControlEnabled)
  STANDIN_SETTING(IsBuiltInErrorPageEnabled)
  STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled)
  STANDIN_SETTING(IsPinchZoomEnabled)
  STANDIN_SETTING(IsSwipeNavigationEnabled)
#undef STANDIN_SETTING

 private:
  json* store_;
};

// A PNG's size from its header: width and height, big-endian after the IHDR tag.
std::pair<int, int> png_size(const std::string& png) {
  if (png.size() < 24) return {0, 0};
  const auto word = [&](std::size_t at) {
    return static_cast<int>(static_cast<unsigned char>(png[at]) << 24 | static_cast<unsigned char>(png[at + 1]) << 16 |
                            static_cast<unsigned char>(png[at + 2]) << 8 | static_cast<unsigned char>(png[at + 3]));
  };
  return {word(16), word(20)};
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Whether `uri` matches a resource filter: "*" stands for any run of characters.
bool matches(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    for (std::size_t i = 0; i <= text.size(); ++i)
      if (matches(pattern.substr(1), text.substr(i))) return true;
    return false;
  }
  return !text.empty() && pattern.front() == text.front() && matches(pattern.substr(1), text.substr(1));
}

// A download the page starts: the engine saves it unless a handler cancels it.
class DownloadStartingArgs final : public Counted<StubICoreWebView2DownloadStartingEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return answer_query("DownloadStartingEventArgs", riid, out, {&IID_ICoreWebView2DownloadStartingEventArgs});
  }
  // No operation object: a handler has to cope with the engine naming none.
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
    *operation = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return give(value, cancel_); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return give(value, handled_); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled_ = value;
    return S_OK;
  }
  bool cancelled() const { return cancel_; }

 private:
  BOOL cancel_ = FALSE;
  BOOL handled_ = FALSE;
};

class WebView final : public Counted<StubICoreWebView2_4> {
 public:
  // `print`: a view the program draws documents in for printing, apart from the window's.
  explicit WebView(bool print = false) : print_(print), settings_(new Settings(print ? &engine.print_settings : &engine.settings), false) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (old_runtime()) return answer_query("CoreWebView2", riid, out, {&IID_ICoreWebView2});
    return answer_query("CoreWebView2", riid, out,
                        {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4});
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    settings_->AddRef();
    *settings = settings_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return give(uri, co_string(engine.source)); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (print_) {
      print_load(utf8(uri));
      return S_OK;
    }
    send(json{{"event", "navigate"}, {"url", utf8(uri)}});
    return S_OK;
  }
  // A print view loads its document as an engine would: the navigation may be cancelled, the
  // document is asked of the program's resource handler, then the load completes.
  void print_load(const std::string& url) {
    Ref<WebView> self(this);
    post_to_ui([self, url] {
      const std::uint64_t navigation = ++self->navigations_;
      Ref<NavigationStartingArgs> starting(new NavigationStartingArgs(url, navigation), false);
      self->starting_.fire(static_cast<ICoreWebView2*>(self.get()), starting.get());
      if (starting->cancelled()) {
        send(json{{"event", "print_navigation_cancelled"}, {"url", url}});
        return;
      }
      json document = self->print_request(url);
      // The document names a remote image; the engine asks the program's handler for it too.
      json image = self->print_request("https://remote.test/logo.png");
      send(json{{"event", "print_document"}, {"url", url}, {"response", document["response"]},
                {"subresource", image["response"]}});
      Ref<NavigationCompletedArgs> done(new NavigationCompletedArgs(true, 0, 200, navigation), false);
      self->completed_.fire(static_cast<ICoreWebView2*>(self.get()), done.get());
    });
  }
  json print_request(const std::string& uri) {
    const bool filtered = std::ranges::any_of(print_filters_, [&](const std::string& f) { return matches(f, uri); });
    if (!filtered) return {{"filtered", false}, {"response", nullptr}};
    Ref<ResourceArgs> args(new ResourceArgs(uri), false);
    resources_.fire(static_cast<ICoreWebView2*>(this), args.get());
    auto* response = static_cast<Response*>(args->response());
    return {{"filtered", true}, {"response", response ? response->describe() : json(nullptr)}};
  }
  // The test's picture, as the engine's capture of the view.
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, IStream* stream,
                                           ICoreWebView2CapturePreviewCompletedHandler* handler) override {
    if (!print_ || !stream || !handler) return unsupported("CapturePreview");
    send(json{{"event", "print_capture"}, {"png_format", format == COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG},
              {"bounds", engine.print_settings.value("controller.Bounds", json(nullptr))}});
    Ref<ICoreWebView2CapturePreviewCompletedHandler> done(handler);
    if (engine.print_hold) {
      held_captures_.push_back(done);
      return S_OK;
    }
    ULONG written = 0;
    stream->Write(engine.print_png.data(), static_cast<ULONG>(engine.print_png.size()), &written);
    post_to_ui([done] { done->Invoke(S_OK); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    const int id = ++scripts_;
    send(json{{"event", "script_added"}, {"script", utf8(script)}, {"id", id}});
    Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
    post_to_ui([done, id] {
      if (done) done->Invoke(S_OK, wide(std::to_string(id)).c_str());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    // A print view's document measures as large as the test's picture.
    std::wstring answer = L"null";
    if (print_) {
      const auto [width, height] = png_size(engine.print_png);
      answer = wide(json::array({width, height}).dump());
      send(json{{"event", "print_measure"}, {"script", utf8(script)}});
    } else {
      send(json{{"event", "execute_script"}, {"script", utf8(script)}, {"document", engine.document}});
    }
    Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
    post_to_ui([done, answer] {
      if (done) done->Invoke(S_OK, answer.c_str());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    send(json{{"event", "reply"}, {"text", utf8(message)}, {"document", engine.document}, {"url", engine.source}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
    send(json{{"event", "reply_json"}, {"json", utf8(message)}, {"document", engine.document}, {"url", engine.source}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    if (print_) {
      print_filters_.push_back(utf8(uri));
      return S_OK;
    }
    engine.filters.push_back(utf8(uri));
    send(json{{"event", "resource_filter"}, {"uri", utf8(uri)}});
    return S_OK;
  }
  STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, messages_)
  STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resources_)
  STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, loading_)
  STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, failures_)
  // One of the engine's processes failed, as ProcessFailed reports it.
  json process_failed(int kind) {
    Ref<ProcessFailedArgs> args(new ProcessFailedArgs(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind)), false);
    failures_.fire(static_cast<ICoreWebView2*>(this), args.get());
    return {{"handlers", failures_.size()}};
  }
  STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, starting_)
  STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, completed_)
  STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_windows_)
  STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, permissions_)
  // A page asks for a permission: a default state left as it is would show the engine's prompt.
  json permission(const std::string& uri, int kind) {
    Ref<PermissionArgs> args(new PermissionArgs(uri.empty() ? engine.source : uri, static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind)),
                             false);
    permissions_.fire(static_cast<ICoreWebView2*>(this), args.get());
    return {{"state", args->state()}, {"handled", args->handled()}, {"handlers", permissions_.size()},
            {"prompt", args->state() == "default" && !args->handled()}};
  }
  STANDIN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, downloads_)
  // The page starts a download: saved unless a handler cancels it.
  json download() {
    Ref<DownloadStartingArgs> args(new DownloadStartingArgs, false);
    downloads_.fire(static_cast<ICoreWebView2*>(this), args.get());
    return {{"handlers", downloads_.size()}, {"saved", !args->cancelled()}};
  }

  // The test's scripted engine: a document arrives, posts, asks for a resource, opens a window.
  json load(const std::string& url) {
    const std::uint64_t navigation = ++navigations_;
    Ref<NavigationStartingArgs> starting(new NavigationStartingArgs(url, navigation), false);
    starting_.fire(static_cast<ICoreWebView2*>(this), starting.get());
    if (starting->cancelled()) return {{"cancelled", true}};
    ++engine.document;
    engine.source = url;
    Ref<ContentLoadingArgs> loading(new ContentLoadingArgs(navigation), false);
    loading_.fire(static_cast<ICoreWebView2*>(this), loading.get());
    return {{"document", engine.document}};
  }
  // The end of the top document's navigation to `url`: what the engine's NavigationCompleted
  // reports (a failure leaves `url` as the source, with the engine's error page shown).
  json complete(const std::string& url, bool success, int status, int http_status) {
    engine.source = url;
    Ref<NavigationCompletedArgs> args(new NavigationCompletedArgs(success, status, http_status, navigations_), false);
    completed_.fire(static_cast<ICoreWebView2*>(this), args.get());
    return {{"handlers", completed_.size()}};
  }
  // `sender`: the address of the document that posted, when it is not the one shown (an earlier
  // document whose message the engine hands over after the next one began to load).
  json post(std::optional<std::string> text, std::string json_text, const std::string& sender) {
    Ref<MessageArgs> args(new MessageArgs(sender.empty() ? engine.source : sender, std::move(text),
                                          std::move(json_text)),
                          false);
    messages_.fire(static_cast<ICoreWebView2*>(this), args.get());
    return {{"document", engine.document}, {"handlers", messages_.size()}};
  }
  json request(const std::string& uri) {
    const bool filtered = std::ranges::any_of(engine.filters, [&](const std::string& f) { return matches(f, uri); });
    if (!filtered) return {{"filtered", false}};
    Ref<ResourceArgs> args(new ResourceArgs(uri), false);
    resources_.fire(static_cast<ICoreWebView2*>(this), args.get());
    auto* response = static_cast<Response*>(args->response());
    return {{"filtered", true}, {"response", response ? response->describe() : json(nullptr)}};
  }
  // `frame`: "top" or "frame" (with its address `source`, by default the document shown), or "unknown".
  json new_window(const std::string& uri, bool user, const std::string& frame, const std::string& source) {
    Ref<FrameInfo> info;
    if (frame != "unknown") info = Ref<FrameInfo>(new FrameInfo(source.empty() ? engine.source : source, frame == "top"), false);
    Ref<NewWindowArgs> args(new NewWindowArgs(uri, user, std::move(info)), false);
    new_windows_.fire(static_cast<ICoreWebView2*>(this), args.get());
    // An unhandled request without a web view of the program's own opens the engine's popup.
    return {{"handled", args->handled()}, {"new_window", args->new_window()},
            {"popup", !args->handled() && !args->new_window()}};
  }

 private:
  bool print_ = false;
  std::vector<std::string> print_filters_;
  std::vector<Ref<ICoreWebView2CapturePreviewCompletedHandler>> held_captures_;
  Ref<Settings> settings_;
  int scripts_ = 0;
  std::uint64_t navigations_ = 0;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources_;
  Handlers<ICoreWebView2ContentLoadingEventHandler> loading_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> starting_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows_;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permissions_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> failures_;
  Handlers<ICoreWebView2DownloadStartingEventHandler> downloads_;
};

WebView* the_webview = nullptr;
WebView* the_print_view = nullptr;

class Controller final : public Counted<StubICoreWebView2Controller4> {
 public:
  explicit Controller(WebView* webview, json* store = &engine.settings) : webview_(webview), store_(store) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (old_runtime()) return answer_query("Controller", riid, out, {&IID_ICoreWebView2Controller});
    return answer_query("Controller", riid, out,
                        {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2, &IID_ICoreWebView2Controller3,
                         &IID_ICoreWebView2Controller4});
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    webview_->AddRef();
    *webview = webview_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override { return give(visible, visible_); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    visible_ = visible;
    (*store_)["controller.IsVisible"] = visible != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override { return give(bounds, bounds_); }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    (*store_)["controller.Bounds"] = {bounds.left, bounds.top, bounds.right, bounds.bottom};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    closed_ = true;
    send(json{{"event", store_ == &engine.settings ? "controller_closed" : "print_controller_closed"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* value) override {
    return give(value, engine.settings.value("controller.AllowExternalDrop", true) ? TRUE : FALSE);
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override {
    engine.settings["controller.AllowExternalDrop"] = value != FALSE;
    return S_OK;
  }

 private:
  Ref<WebView> webview_;
  json* store_;
  BOOL visible_ = FALSE;
  RECT bounds_{};
  bool closed_ = false;
};

class Environment final : public Counted<StubICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return answer_query("Environment", riid, out, {&IID_ICoreWebView2Environment});
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!handler) return E_POINTER;
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    // A controller on a window other than the main one draws a document for printing.
    if (the_webview && parent != engine.parent) {
      post_to_ui([done, parent] {
        Ref<WebView> webview(new WebView(true), false);
        if (the_print_view) the_print_view->Release();
        the_print_view = webview.get();
        webview->AddRef();
        engine.print_settings = json::object();
        engine.print_settings["parent_visible"] = IsWindowVisible(parent) != FALSE;
        Ref<Controller> controller(new Controller(webview.get(), &engine.print_settings), false);
        done->Invoke(S_OK, controller.get());
        send(json{{"event", "print_controller_created"}});
      });
      return S_OK;
    }
    engine.parent = parent;
    post_to_ui([done] {
      Ref<WebView> webview(new WebView, false);
      the_webview = webview.get();
      webview->AddRef();  // the engine keeps its web view for the test's commands
      Ref<Controller> controller(new Controller(webview.get()), false);
      done->Invoke(S_OK, controller.get());
      send(json{{"event", "controller_created"}});
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    *response = new Response(content, status, utf8(reason), utf8(headers));
    return S_OK;
  }
};

json window_state() {
  HWND w = engine.parent;
  RECT rect{};
  GetWindowRect(w, &rect);
  wchar_t title[256] = {};
  GetWindowTextW(w, title, 256);
  return {{"exists", IsWindow(w) != FALSE},
          {"visible", IsWindowVisible(w) != FALSE},
          {"minimized", IsIconic(w) != FALSE},
          {"maximized", IsZoomed(w) != FALSE},
          {"foreground", GetForegroundWindow() == w},
          {"title", utf8(title)},
          {"rect", {rect.left, rect.top, rect.right, rect.bottom}}};
}

std::string local_app_data() {
  PWSTR folder = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder))) out = utf8(folder);
  CoTaskMemFree(folder);
  return out;
}

void dispatch(const json& command) {
  const std::string cmd = command.value("cmd", "");
  json answer;
  WebView* view = the_webview;
  if (cmd == "environment") {
    answer = {{"user_data_folder", engine.user_data_folder}, {"browser_folder", engine.browser_folder},
              {"local_app_data", local_app_data()}};
  } else if (cmd == "settings") {
    answer = {{"settings", engine.settings}};
  } else if (cmd == "window") {
    answer = window_state();
  } else if (cmd == "show") {
    ShowWindow(engine.parent, command.value("how", SW_SHOW));
    answer = window_state();
  } else if (cmd == "print_picture") {
    engine.print_png = from_hex(command.value("png_hex", ""));
    answer = json::object();
  } else if (cmd == "print_hold") {
    engine.print_hold = command.value("hold", true);
    answer = json::object();
  } else if (cmd == "print_settings") {
    answer = {{"settings", engine.print_settings}};
  } else if (cmd == "print_request") {
    answer = the_print_view ? the_print_view->print_request(command.value("uri", "")) : json{{"error", "no print view"}};
  } else if (cmd == "close") {
    PostMessageW(engine.parent, WM_CLOSE, 0, 0);
    answer = json::object();
  } else if (!view) {
    answer = {{"error", "no web view yet"}};
  } else if (cmd == "load") {
    answer = view->load(command.value("url", ""));
  } else if (cmd == "complete") {
    answer = view->complete(command.value("url", ""), command.value("success", true), command.value("status", 0),
                            command.value("http_status", 0));
  } else if (cmd == "post") {
    const std::string sender = command.value("sender", "");
    if (command.contains("text")) {
      const std::string text = command["text"].get<std::string>();
      answer = view->post(text, json(text).dump(), sender);
    } else {
      answer = view->post(std::nullopt, command["json"].dump(), sender);
    }
  } else if (cmd == "frame_post") {
    // A sub-frame's message goes to the handlers of that frame's own object, never to the top
    // document's; the program has asked for no frame objects, so nothing receives it.
    answer = {{"delivered", 0}};
  } else if (cmd == "process_failed") {
    answer = view->process_failed(command.value("kind", 1));
  } else if (cmd == "request") {
    answer = view->request(command.value("uri", ""));
  } else if (cmd == "new_window") {
    answer = view->new_window(command.value("uri", ""), command.value("user", true), command.value("frame", "top"),
                              command.value("source", ""));
  } else if (cmd == "permission") {
    answer = view->permission(command.value("uri", ""), command.value("kind", 0));
  } else if (cmd == "download") {
    answer = view->download();
  } else {
    answer = {{"error", "unknown command " + cmd}};
  }
  answer["re"] = command.value("id", 0);
  send(answer);
}

}  // namespace
}  // namespace standin

extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  using namespace standin;
  if (!handler) return E_POINTER;
  if (!connect_to_test(dispatch)) return E_FAIL;
  engine.user_data_folder = utf8(user_data_folder);
  engine.browser_folder = utf8(browser_folder);
  send(json{{"event", "environment"},
            {"user_data_folder", engine.user_data_folder},
            {"browser_folder", browser_folder ? json(engine.browser_folder) : json(nullptr)},
            {"options", options != nullptr},
            {"thread", GetCurrentThreadId()}});
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  post_to_ui([done] {
    Ref<Environment> environment(new Environment, false);
    const HRESULT result = done->Invoke(S_OK, environment.get());
    if (FAILED(result)) send(json{{"event", "handler_failed"}, {"result", hresult_text(result)}});
  });
  return S_OK;
}
