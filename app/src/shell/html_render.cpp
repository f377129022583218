#include "shell/html_render.hpp"

namespace quorvane::shell {

std::string render_queue_full_text() {
  return "Too many documents are waiting to be drawn for printing (" + std::to_string(render_waiting_limit) +
         "); try again in a moment.";
}

std::string render_too_slow_text() {
  return "The document did not finish loading and laying out within " + std::to_string(render_time_limit.count()) +
         " seconds.";
}

bool RenderQueue::add(HtmlRender request, RenderDone& done) {
  if (waiting_.size() >= waiting_limit_) return false;
  waiting_.push_back(Waiting{std::move(request), std::move(done)});
  return true;
}

std::optional<RenderQueue::Started> RenderQueue::next() {
  if (running_ || waiting_.empty()) return std::nullopt;
  Waiting first = std::move(waiting_.front());
  waiting_.pop_front();
  running_ = Running{++last_ticket_, std::move(first.done)};
  return Started{std::move(first.request), last_ticket_};
}

bool RenderQueue::finish(std::uint64_t ticket, RenderResult result) {
  if (!running_ || running_->ticket != ticket) return false;
  RenderDone done = std::move(running_->done);
  running_.reset();
  if (done) done(std::move(result));
  return true;
}

}  // namespace quorvane::shell
