#pragma once
// Documents drawn for printing: a WebView2 controller of their own on a window that is never
// shown, sized to the document and captured as a PNG, one render at a time.
#include <windows.h>

#include <memory>

#include "common/win32/handles.hpp"
#include "shell/html_render.hpp"

struct ICoreWebView2Environment;

namespace quorvane::shell::win32 {

class HtmlRenderer {
 public:
  HtmlRenderer() = default;
  HtmlRenderer(const HtmlRenderer&) = delete;
  HtmlRenderer& operator=(const HtmlRenderer&) = delete;
  ~HtmlRenderer();

  // `environment` is the engine the windows' web views run in, `library` the module its objects
  // come from; the document gets its own controller there and reaches nothing but itself. `done`
  // is called once on the loop thread, unless the render is cancelled first.
  void render(ICoreWebView2Environment* environment, HMODULE library, HtmlRender request, RenderDone done);
  // Not from inside the engine's callbacks: it may free the engine's library.
  void cancel();

  struct Run;

 private:
  std::shared_ptr<Run> run_;
  // The web views the environment came from may all be gone while a render still holds the
  // engine's objects (the main window closed mid-render), so the render keeps the library loaded.
  quorvane::win32::UniqueLibrary library_;
};

}  // namespace quorvane::shell::win32
