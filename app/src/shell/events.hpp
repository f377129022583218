#pragma once
// The pages' event listeners, per window: what listen, unlisten, emit and emit_to act on.
// Event-loop thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/command_call.hpp"

namespace quorvane::shell {

class Backend;

class Events {
 public:
  explicit Events(Backend& backend) : backend_(backend) {}

  // One of "listen", "unlisten", "emit" and "emit_to", called from the window `window_label`.
  Answer operation(std::string_view window_label, std::string_view operation, const nlohmann::json& args);
  // Sends `event` to every listener of it (an empty target: in every window).
  void emit(std::string_view event, const nlohmann::json& payload, std::string_view target);
  // A window's document was replaced: its listeners are gone with it.
  void page_navigated(std::string_view window_label);
  // Calls `on_change` with true when a first page listens to `event` and with false when the
  // last one stops, so what produces the event runs only while someone listens. An event has one
  // switch: a second call replaces the first.
  void set_producer_switch(std::string event, std::function<void(bool listening)> on_change);

 private:
  void update_producer_switches();
  struct ProducerSwitch {
    std::function<void(bool)> on_change;
    bool listening = false;
  };
  std::map<std::string, ProducerSwitch, std::less<>> producer_switches_;
  Backend& backend_;
  // Window label -> event name -> the page's listener ids.
  std::map<std::string, std::map<std::string, std::set<std::int64_t>, std::less<>>, std::less<>> listeners_;
};

}  // namespace quorvane::shell
