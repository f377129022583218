#pragma once
// Documents drawn offscreen for printing: what a render asks of the engine, and the queue that lets
// one render run at a time. The engine's part is the backend's (Backend::render_html).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::shell {

// A complete HTML document drawn at a CSS width of `width` pixels, scale 1, to its full height.
// The document reaches nothing but the `data:` addresses inside it: no network, no files, no
// scripts, nothing of the main window's pages.
struct HtmlRender {
  std::string html;
  int width = 0;
  int max_height = 0;  // a taller document is refused before it is drawn
};

// A PNG of the drawn document, or why there is none.
using RenderResult = std::expected<std::vector<std::uint8_t>, std::string>;
using RenderDone = std::function<void(RenderResult)>;

// How long a document may take to load and lay out, and how many renders may wait behind the one
// being drawn.
inline constexpr std::chrono::seconds render_time_limit{10};
inline constexpr std::size_t render_waiting_limit = 8;

std::string render_queue_full_text();
std::string render_too_slow_text();

// Loop-thread state: renders wait in order; the one running is known by its ticket, so an answer
// that comes after its time ran out is dropped.
class RenderQueue {
 public:
  explicit RenderQueue(std::size_t waiting_limit = render_waiting_limit) : waiting_limit_(waiting_limit) {}

  // False (and `done` untouched) when `waiting_limit` renders already wait.
  bool add(HtmlRender request, RenderDone& done);
  // The render to start now, when none runs and one waits, with its ticket.
  struct Started {
    HtmlRender request;
    std::uint64_t ticket = 0;
  };
  std::optional<Started> next();
  // Ends the running render of `ticket` with `result` and gives its answer; false when that render
  // had already ended.
  bool finish(std::uint64_t ticket, RenderResult result);
  std::size_t waiting() const { return waiting_.size(); }
  bool running() const { return running_.has_value(); }

 private:
  struct Waiting {
    HtmlRender request;
    RenderDone done;
  };
  struct Running {
    std::uint64_t ticket = 0;
    RenderDone done;
  };
  std::size_t waiting_limit_;
  std::deque<Waiting> waiting_;
  std::optional<Running> running_;
  std::uint64_t last_ticket_ = 0;
};

}  // namespace quorvane::shell
