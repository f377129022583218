#include "printing/watch.hpp"

namespace quorvane::printing {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

WindowsChangeSource::~WindowsChangeSource() {
  if (mode_ == Mode::notification) changes_.close();
}

bool WindowsChangeSource::wait(milliseconds limit) {
  if (mode_ == Mode::unopened) {
    mode_ = changes_.open() ? Mode::notification : Mode::poll;
  }
  if (mode_ == Mode::notification) {
    switch (changes_.wait(limit)) {
      case SpoolerChanges::Wait::changed: return true;
      case SpoolerChanges::Wait::timed_out: return false;
      case SpoolerChanges::Wait::failed: break;
    }
    // A notification that stopped working is given up for the poll; what it missed is looked at now.
    changes_.close();
    mode_ = Mode::poll;
    since_poll_ = milliseconds(0);
    return true;
  }
  changes_.sleep(limit);
  since_poll_ += limit;
  if (since_poll_ < spooler_poll_interval) return false;
  since_poll_ = milliseconds(0);
  return true;
}

PrinterWatch::PrinterWatch(Deliver deliver, Snapshot snapshot, MakeSource make_source)
    : deliver_(std::move(deliver)), snapshot_(std::move(snapshot)), make_source_(std::move(make_source)) {}

void PrinterWatch::set_listening(bool listening) {
  if (listening) {
    if (thread_.joinable() && !thread_.get_stop_source().stop_requested()) return;
    if (thread_.joinable()) thread_.join();
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  } else if (thread_.joinable()) {
    thread_.request_stop();
  }
}

void PrinterWatch::run(std::stop_token stop) {
  constexpr milliseconds step{250};
  const auto source = make_source_();
  auto last = snapshot_();
  auto last_sent = Clock::now() - min_change_interval;
  while (!stop.stop_requested()) {
    if (!source->wait(step)) continue;
    // Several changes in a row (a queue added and then enabled) make one event.
    while (!stop.stop_requested() && Clock::now() < last_sent + min_change_interval)
      std::this_thread::sleep_for(std::min(step, std::chrono::duration_cast<milliseconds>(last_sent + min_change_interval - Clock::now())));
    if (stop.stop_requested()) break;
    auto now = snapshot_();
    if (!now || now == last) continue;
    last = std::move(now);
    last_sent = Clock::now();
    deliver_(nlohmann::json{{"printers", *last}});
  }
}

}  // namespace quorvane::printing
