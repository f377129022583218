#include "printing/printer_events.hpp"

#include <thread>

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

PrinterEvents::PrinterEvents(Deliver deliver, Snapshot snapshot, MakeSource make_source)
    : parts_(std::make_shared<const Parts>(Parts{std::move(deliver), std::move(snapshot), std::move(make_source)})) {}

PrinterEvents::~PrinterEvents() { set_listening(false); }

void PrinterEvents::set_listening(bool listening) {
  if (listening) {
    if (running_.stop_possible() && !running_.stop_requested()) return;
    std::stop_source stop;
    std::thread([parts = parts_, token = stop.get_token()] { run(parts, token); }).detach();
    running_ = std::move(stop);
  } else if (running_.stop_possible()) {
    running_.request_stop();
  }
}

void PrinterEvents::run(const std::shared_ptr<const Parts>& parts, std::stop_token stop) {
  constexpr milliseconds step{250};
  const auto source = parts->make_source();
  auto last = parts->snapshot();
  auto last_sent = Clock::now() - min_change_interval;
  while (!stop.stop_requested()) {
    if (!source->wait(step)) continue;
    // Several changes in a row (a queue added and then enabled) make one event.
    while (!stop.stop_requested() && Clock::now() < last_sent + min_change_interval)
      std::this_thread::sleep_for(std::min(step, std::chrono::duration_cast<milliseconds>(last_sent + min_change_interval - Clock::now())));
    if (stop.stop_requested()) break;
    auto now = parts->snapshot();
    if (!now || now == last || stop.stop_requested()) continue;
    last = std::move(now);
    last_sent = Clock::now();
    parts->deliver(nlohmann::json{{"printers", *last}});
  }
}

}  // namespace quorvane::printing
