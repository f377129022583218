#include "shell/channel.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "shell/backend.hpp"

namespace quorvane::shell {

using nlohmann::json;

namespace {

constexpr std::string_view app_area = "plugin:app|";
constexpr std::string_view window_area = "plugin:window|";
constexpr std::string_view event_area = "plugin:event|";

// The window operations a page may reach: reads of window state and the one toggle.
constexpr std::array<std::string_view, 28> window_operations{
    "activity_name",    "available_monitors", "current_monitor",  "cursor_position",
    "get_all_windows",  "inner_position",     "inner_size",       "internal_toggle_maximize",
    "is_always_on_top", "is_closable",        "is_decorated",     "is_enabled",
    "is_focused",       "is_fullscreen",      "is_maximizable",   "is_maximized",
    "is_minimizable",   "is_minimized",       "is_resizable",     "is_visible",
    "monitor_from_point", "outer_position",   "outer_size",       "primary_monitor",
    "scale_factor",     "scene_identifier",   "theme",            "title"};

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

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }

}  // namespace

Channel::Channel(Backend& backend, const Context& context, const access::Rules& rules, CommandHandler handler)
    : backend_(backend),
      context_(context),
      rules_(rules),
      handler_(std::move(handler)),
      workers_(Workers::create(4)) {}

void Channel::handle(const App& app, std::string_view window_label, std::string_view webview_label,
                     const access::Origin& origin, std::string_view message, std::function<void(std::string)> reply) {
  const json request = json::parse(message, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return;
  const auto id_it = request.find("id");
  if (id_it == request.end() || !id_it->is_number_integer()) return;

  Respond respond = [id = *id_it, reply = std::move(reply)](Answer answer) {
    json out{{"id", id}};
    if (answer) {
      out["ok"] = true;
      out["value"] = std::move(*answer);
    } else {
      out["ok"] = false;
      out["error"] = std::move(answer.error());
    }
    reply(dump(out));
  };

  const auto cmd_it = request.find("cmd");
  if (cmd_it == request.end() || !cmd_it->is_string()) {
    respond(std::unexpected("Invalid command message: the command name is not a string."));
    return;
  }
  const std::string command = cmd_it->get<std::string>();

  Payload payload = json(nullptr);
  if (const auto bytes = request.find("bytes"); bytes != request.end()) {
    auto decoded = bytes->is_string() ? decode_base64(bytes->get_ref<const std::string&>()) : std::nullopt;
    if (!decoded) {
      respond(std::unexpected("Invalid command message: the bytes payload is not Base64."));
      return;
    }
    payload = std::move(*decoded);
  } else if (const auto args = request.find("args"); args != request.end()) {
    payload = *args;
  } else {
    payload = json::object();
  }

  if (!access::check(rules_, command, window_label, webview_label, origin)) {
    respond(std::unexpected(access::refusal_text(command)));
    return;
  }

  const json* args = std::get_if<json>(&payload);
  if (auto answer = builtin(window_label, command, args ? *args : json(nullptr))) {
    respond(std::move(*answer));
    return;
  }
  run_handler(app, CommandCall{command, std::move(payload)}, std::move(respond));
}

std::optional<Answer> Channel::builtin(std::string_view window_label, std::string_view command, const json& args) {
  const auto& config = context_.config;
  if (command.starts_with(app_area)) {
    const auto operation = command.substr(app_area.size());
    if (operation == "name") return json(config.product_name);
    if (operation == "version") return json(config.version);
    if (operation == "identifier") return json(config.identifier);
    if (command == shell_version_command) return json(QUORVANE_SHELL_VERSION);
    if (operation == "bundle_type") return json(nullptr);  // the installer kind is not recorded in the build
    if (operation == "supports_multiple_windows") return json(false);
    return std::nullopt;
  }
  if (command.starts_with(window_area)) {
    const auto operation = command.substr(window_area.size());
    if (std::ranges::find(window_operations, operation) == window_operations.end()) return std::nullopt;
    const std::string label = string_member(args, "label").value_or(std::string(window_label));
    if (!backend_.has_window(label)) return std::unexpected("Window " + label + " not found.");
    return backend_.window_operation(label, operation);
  }
  if (command.starts_with(event_area)) {
    const auto operation = command.substr(event_area.size());
    if (operation == "listen" || operation == "unlisten" || operation == "emit" || operation == "emit_to") {
      return event_operation(window_label, operation, args);
    }
  }
  return std::nullopt;
}

Answer Channel::event_operation(std::string_view window_label, std::string_view operation, const json& args) {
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
      return json(*listener);
    }
    if (auto w = listeners_.find(window_label); w != listeners_.end()) {
      if (auto e = w->second.find(*event); e != w->second.end()) {
        e->second.erase(*listener);
        if (e->second.empty()) w->second.erase(e);
      }
    }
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

void Channel::emit(std::string_view event, const json& payload, std::string_view target) {
  for (const auto& [label, events] : listeners_) {
    if (!target.empty() && label != target) continue;
    const auto e = events.find(event);
    if (e == events.end()) continue;
    for (const std::int64_t listener : e->second) {
      backend_.deliver_to_page(label, dump(json{{"event", event}, {"payload", payload}, {"listener", listener}}));
    }
  }
}

void Channel::page_navigated(std::string_view window_label) {
  if (auto it = listeners_.find(window_label); it != listeners_.end()) listeners_.erase(it);
}

void Channel::run_handler(const App& app, CommandCall call, Respond respond) {
  if (!handler_) {
    respond(std::unexpected(not_found(call.name)));
    return;
  }
  const std::string name = call.name;
  // Answers travel back through the loop, which owns them even if it ends before they run.
  auto job = [app, handler = handler_, call = std::move(call), respond]() mutable {
    std::optional<Answer> answer;
    try {
      answer = handler(call, app);
    } catch (const std::exception& e) {
      answer = std::unexpected("Command " + call.name + " failed: " + e.what());
    } catch (...) {
      answer = std::unexpected("Command " + call.name + " failed.");
    }
    Answer result = answer ? std::move(*answer) : std::unexpected(not_found(call.name));
    app.post([respond = std::move(respond), result = std::move(result)]() mutable { respond(std::move(result)); });
  };
  if (!workers_->submit(std::move(job))) respond(std::unexpected("Command " + name + " could not be started."));
}

}  // namespace quorvane::shell
