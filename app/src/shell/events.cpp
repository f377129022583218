#include "shell/events.hpp"

#include <algorithm>
#include <optional>

#include "shell/backend.hpp"

namespace quorvane::shell {

using nlohmann::json;

namespace {

// Event names travel back to pages inside JSON, but they are also the keys pages listen on;
// keeping them to a plain alphabet stops look-alike names from colliding.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::optional<std::string> string_member(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> integer_member(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

Answer Events::operation(std::string_view window_label, std::string_view operation, const json& args) {
  const auto event = string_member(args, "event");
  if (!event || !valid_event_name(*event)) {
    return std::unexpected(
        "Invalid event name: it must be a non-empty text of letters, digits, \"-\", \"/\", \":\" and \"_\".");
  }
  if (operation == "listen" || operation == "unlisten") {
    const auto listener = integer_member(args, "listener");
    if (!listener) return std::unexpected("Invalid event listener: it must be an integer.");
    if (operation == "listen") {
      listeners_[std::string(window_label)][*event].insert(*listener);
      update_producer_switches();
      return json(*listener);
    }
    if (auto w = listeners_.find(window_label); w != listeners_.end()) {
      if (auto e = w->second.find(*event); e != w->second.end()) {
        e->second.erase(*listener);
        if (e->second.empty()) w->second.erase(e);
      }
    }
    update_producer_switches();
    return json(nullptr);
  }
  const json payload = args.is_object() && args.contains("payload") ? args.at("payload") : json(nullptr);
  if (operation == "emit") {
    emit(*event, payload, {});
    return json(nullptr);
  }
  // emit_to: the target is a window label, given plainly or as {"label": ...}.
  std::optional<std::string> target = string_member(args, "target");
  if (!target && args.is_object() && args.contains("target")) target = string_member(args.at("target"), "label");
  if (!target || target->empty()) return std::unexpected("Invalid event target: it must name a window.");
  emit(*event, payload, *target);
  return json(nullptr);
}

void Events::emit(std::string_view event, const json& payload, std::string_view target) {
  for (const auto& [label, events] : listeners_) {
    if (!target.empty() && label != target) continue;
    const auto e = events.find(event);
    if (e == events.end()) continue;
    for (const std::int64_t listener : e->second) {
      const json message{{"event", event}, {"payload", payload}, {"listener", listener}};
      backend_.deliver_to_page(label, message.dump(-1, ' ', false, json::error_handler_t::replace));
    }
  }
}

void Events::page_navigated(std::string_view window_label) {
  if (auto it = listeners_.find(window_label); it != listeners_.end()) listeners_.erase(it);
  update_producer_switches();
}

void Events::set_producer_switch(std::string event, std::function<void(bool listening)> on_change) {
  producer_switches_[std::move(event)] = ProducerSwitch{std::move(on_change), false};
  update_producer_switches();
}

void Events::update_producer_switches() {
  for (auto& [event, producer] : producer_switches_) {
    const bool listening = std::ranges::any_of(listeners_, [&event](const auto& window) {
      const auto e = window.second.find(event);
      return e != window.second.end() && !e->second.empty();
    });
    if (listening == producer.listening) continue;
    producer.listening = listening;
    producer.on_change(listening);
  }
}

}  // namespace quorvane::shell
