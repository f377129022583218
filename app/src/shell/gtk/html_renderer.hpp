#pragma once
// Documents drawn for printing: an offscreen WebKitWebView over a web context of its own (nothing
// stored, nothing shared with the windows' pages), one render at a time.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "shell/html_render.hpp"
#include "shell/gtk/gobject_ref.hpp"

namespace quorvane::shell::gtk {

class HtmlRenderer {
 public:
  HtmlRenderer() = default;
  HtmlRenderer(const HtmlRenderer&) = delete;
  HtmlRenderer& operator=(const HtmlRenderer&) = delete;
  ~HtmlRenderer();

  // Calls `done` once on the loop thread, unless the render is cancelled first. A render started
  // while another runs ends that one unanswered (the shell's queue never does this).
  void render(HtmlRender request, RenderDone done);
  void cancel();

 private:
  struct Run;
  void end(RenderResult result);
  void serve(WebKitURISchemeRequest* request);

  GRef<WebKitWebContext> context_;
  std::unique_ptr<Run> run_;
  std::uint64_t runs_ = 0;
};

}  // namespace quorvane::shell::gtk
