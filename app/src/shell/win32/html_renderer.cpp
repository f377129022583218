#include "shell/win32/html_renderer.hpp"

#include <shlwapi.h>

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/text.hpp"
#include "shell/win32/com_handler.hpp"
#include "shell/win32/com_ptr.hpp"
#include "shell/win32/webview2.hpp"

namespace quorvane::shell::win32 {

namespace {

// The document's own address: a name that is never on the network, answered from memory.
constexpr std::wstring_view print_document_address = L"https://quorvane-print.invalid/document";
constexpr const wchar_t* print_document_policy =
    L"Content-Security-Policy: default-src 'none'; img-src data:; style-src 'unsafe-inline' data:; font-src data:; "
    L"media-src data:\r\nContent-Type: text/html; charset=utf-8";
constexpr const wchar_t* print_measure_script =
    L"[document.documentElement.scrollWidth, document.documentElement.scrollHeight]";

// What a log line may say of a refused address: its scheme and host, never the rest.
std::string print_address_for_log(std::string_view address) {
  const auto scheme_end = address.find(':');
  if (scheme_end == std::string_view::npos) return std::string(address.substr(0, 40));
  if (address.substr(scheme_end, 3) != "://") return std::string(address.substr(0, scheme_end + 1));
  return std::string(address.substr(0, address.find_first_of("/?#", scheme_end + 3)));
}

}  // namespace

struct HtmlRenderer::Run : std::enable_shared_from_this<Run> {
  HtmlRender request;
  RenderDone done;
  HWND host = nullptr;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  bool navigated = false;
  bool over = false;

  ~Run() { close(); }

  // Once a render is over it holds nothing of the engine.
  void close() {
    over = true;
    if (controller) controller->Close();
    controller = {};
    webview = {};
    environment = {};
    if (host) DestroyWindow(host);
    host = nullptr;
  }

  void end(RenderResult result) {
    if (over) return;
    RenderDone answer = std::move(done);
    close();
    if (answer) answer(std::move(result));
  }

  static HRESULT fail_on(const std::weak_ptr<Run>& weak, std::string text) {
    if (const auto run = weak.lock()) run->end(std::unexpected(std::move(text)));
    return S_OK;
  }

  void start() {
    // A window of our own that is never shown holds the controller.
    host = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"STATIC", L"", WS_POPUP, 0, 0, request.width, 16,
                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!host) return end(std::unexpected(std::string("The window to draw the document in could not be made.")));
    std::weak_ptr<Run> weak = weak_from_this();
    const HRESULT started = environment->CreateCoreWebView2Controller(
        host, make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                  IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                  [weak](HRESULT result, ICoreWebView2Controller* made) -> HRESULT {
                    const auto run = weak.lock();
                    if (!run || run->over) {
                      if (made) made->Close();
                      return S_OK;
                    }
                    if (FAILED(result) || !made) return fail_on(weak, "The engine could not draw the document.");
                    made->AddRef();
                    run->controller = ComPtr<ICoreWebView2Controller>(made);
                    run->made();
                    return S_OK;
                  })
                  .get());
    if (FAILED(started)) end(std::unexpected(std::string("The engine could not draw the document.")));
  }

  void made() {
    if (FAILED(controller->get_CoreWebView2(webview.put())) || !webview)
      return end(std::unexpected(std::string("The engine could not draw the document.")));
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview->get_Settings(settings.put())) && settings) {
      // The document's own scripts never run; ours (the measure) still may.
      settings->put_IsScriptEnabled(FALSE);
      settings->put_IsWebMessageEnabled(FALSE);
      settings->put_AreDefaultScriptDialogsEnabled(FALSE);
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_AreHostObjectsAllowed(FALSE);
      settings->put_AreDefaultContextMenusEnabled(FALSE);
    }
    controller->put_Bounds(RECT{0, 0, request.width, 16});
    std::weak_ptr<Run> weak = weak_from_this();
    EventRegistrationToken token{};
    // Every request of the document comes here: the document itself is answered from memory,
    // everything else is refused. data: addresses never leave the engine.
    webview->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    webview->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
              const auto run = weak.lock();
              if (!run || run->over) return S_OK;
              run->answer(args);
              return S_OK;
            })
            .get(),
        &token);
    webview->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
              const auto run = weak.lock();
              if (!run || run->over) return S_OK;
              CoString uri;
              args->get_Uri(uri.put());
              // The document itself, once; no refresh, link or form takes the view anywhere else.
              if (!run->navigated && std::wstring_view(uri.get()) == print_document_address) {
                run->navigated = true;
                return S_OK;
              }
              log::info("printing", "a document drawn for printing may not go to " +
                                        print_address_for_log(from_wide(uri.get())));
              args->put_Cancel(TRUE);
              return S_OK;
            })
            .get(),
        &token);
    webview->add_NavigationCompleted(
        make_handler<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
              const auto run = weak.lock();
              if (!run || run->over) return S_OK;
              BOOL success = FALSE;
              args->get_IsSuccess(&success);
              if (!success) return fail_on(weak, "The document could not be loaded.");
              run->measure();
              return S_OK;
            })
            .get(),
        &token);
    webview->Navigate(std::wstring(print_document_address).c_str());
  }

  void answer(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> asked;
    if (FAILED(args->get_Request(asked.put())) || !asked) return;
    CoString uri;
    asked->get_Uri(uri.put());
    const bool document = std::wstring_view(uri.get()) == print_document_address;
    if (!document)
      log::info("printing", "a document drawn for printing asked for " + print_address_for_log(from_wide(uri.get())) +
                                ", which was refused");
    const std::string& body = request.html;
    ComPtr<IStream> stream;
    if (document)
      stream = ComPtr<IStream>(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment->CreateWebResourceResponse(stream.get(), document ? 200 : 403,
                                                         document ? L"OK" : L"Forbidden",
                                                         document ? print_document_policy : L"", response.put())))
      args->put_Response(response.get());
  }

  void measure() {
    std::weak_ptr<Run> weak = weak_from_this();
    webview->ExecuteScript(print_measure_script,
                           make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                               IID_ICoreWebView2ExecuteScriptCompletedHandler,
                               [weak](HRESULT result, LPCWSTR json) -> HRESULT {
                                 const auto run = weak.lock();
                                 if (!run || run->over) return S_OK;
                                 const auto size = nlohmann::json::parse(from_wide(json ? json : L""), nullptr, false);
                                 if (FAILED(result) || !size.is_array() || size.size() != 2 || !size[1].is_number())
                                   return fail_on(weak, "The document's size could not be measured.");
                                 run->draw(size[1].get<double>());
                                 return S_OK;
                               })
                               .get());
  }

  void draw(double height) {
    if (!(height <= request.max_height))
      return end(std::unexpected("The document is taller than " + std::to_string(request.max_height) +
                                 " dots, more than a receipt can be."));
    const int tall = height < 1 ? 1 : static_cast<int>(height + 0.5);
    SetWindowPos(host, nullptr, 0, 0, request.width, tall, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    controller->put_Bounds(RECT{0, 0, request.width, tall});
    ComPtr<IStream> stream(SHCreateMemStream(nullptr, 0));
    if (!stream) return end(std::unexpected(std::string("The document could not be drawn.")));
    std::weak_ptr<Run> weak = weak_from_this();
    const HRESULT started = webview->CapturePreview(
        COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG, stream.get(),
        make_handler<ICoreWebView2CapturePreviewCompletedHandler>(
            IID_ICoreWebView2CapturePreviewCompletedHandler,
            [weak, stream](HRESULT result) -> HRESULT {
              const auto run = weak.lock();
              if (!run || run->over) return S_OK;
              if (FAILED(result)) return fail_on(weak, "The document could not be drawn.");
              std::vector<std::uint8_t> png;
              STATSTG facts{};
              if (FAILED(stream->Stat(&facts, STATFLAG_NONAME)))
                return fail_on(weak, "The drawn document could not be kept.");
              png.resize(static_cast<std::size_t>(facts.cbSize.QuadPart));
              LARGE_INTEGER start{};
              ULONG got = 0;
              stream->Seek(start, STREAM_SEEK_SET, nullptr);
              if (!png.empty() && (FAILED(stream->Read(png.data(), static_cast<ULONG>(png.size()), &got)) || got != png.size()))
                return fail_on(weak, "The drawn document could not be kept.");
              run->end(std::move(png));
              return S_OK;
            })
            .get());
    if (FAILED(started)) end(std::unexpected(std::string("The document could not be drawn.")));
  }
};

HtmlRenderer::~HtmlRenderer() { cancel(); }

void HtmlRenderer::cancel() {
  if (run_) run_->close();
  run_.reset();
  library_.reset();
}

void HtmlRenderer::render(ICoreWebView2Environment* environment, HMODULE library, HtmlRender request,
                          RenderDone done) {
  cancel();
  HMODULE kept = nullptr;
  // An HMODULE is an address inside its module, so this takes one more reference on it.
  if (!environment || !library ||
      !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(library), &kept)) {
    done(std::unexpected(std::string("The web engine is not ready to draw documents yet.")));
    return;
  }
  library_.reset(kept);
  run_ = std::make_shared<Run>();
  environment->AddRef();
  run_->environment = ComPtr<ICoreWebView2Environment>(environment);
  run_->request = std::move(request);
  run_->done = std::move(done);
  run_->start();
}

}  // namespace quorvane::shell::win32
