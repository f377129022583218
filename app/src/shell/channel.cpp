#include "shell/channel.hpp"

#include <exception>
#include <utility>

#include "common/http_url.hpp"
#include "common/log.hpp"
#include "shell/page_message.hpp"
#include "shell/shell.hpp"

namespace quorvane::shell {

using nlohmann::json;

namespace {

std::string reply_text(const json& id, Answer answer) {
  json out{{"id", id}};
  if (answer) {
    out["ok"] = true;
    out["value"] = std::move(*answer);
  } else {
    out["ok"] = false;
    out["error"] = std::move(answer.error());
  }
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Runs one admitted call; a handler that throws answers an error rather than ending the program.
void log_failure(const std::string& command, const std::string& detail, const Answer& answer) {
  // The error text and the printer, never what was to be printed.
  if (!answer) log::warning("command", command + (detail.empty() ? "" : " (" + detail + ")") + " failed: " + answer.error());
}

Answer run(const Command& command, Invocation& invocation) {
  Answer answer;
  try {
    answer = command.handler(invocation);
  } catch (const std::exception& e) {
    answer = std::unexpected("Command " + command.name + " failed: " + e.what());
  } catch (...) {
    answer = std::unexpected("Command " + command.name + " failed.");
  }
  log_failure(command.name, invocation.detail, answer);
  return answer;
}

// Scheme, host and port of a remote caller, which is what a grant kept for a page is keyed by.
std::string origin_text(const access::Origin& origin) {
  const auto* remote = std::get_if<access::RemoteOrigin>(&origin);
  if (!remote) return {};
  const auto url = parse_url(remote->url);
  if (!url) return {};
  return url->scheme + "://" + url->host + (url->explicit_port ? ":" + std::to_string(url->port) : "");
}

}  // namespace

Channel::Channel(const access::Rules& rules, const Commands& commands)
    : rules_(rules), commands_(commands), workers_(Workers::create(4)) {}

void Channel::handle(const App& app, std::string_view window_label, std::string_view webview_label,
                     const access::Origin& origin, std::string_view message, std::function<void(std::string)> reply) {
  // A page that may call nothing is refused from the message's leading id and name alone: none of
  // the rest of what it sends is read.
  if (!access::admits_any(rules_, window_label, webview_label, origin)) {
    if (auto call = leading_call(message)) {
      reply(reply_text(call->id, std::unexpected(access::refusal_text(call->command))));
    } else {
      log::warning("command", "a message not written by the page API from a page that may call nothing was dropped");
    }
    return;
  }
  auto request = read_page_message(message);
  if (!request) {
    if (request.error().id) reply(reply_text(*request.error().id, std::unexpected(request.error().error)));
    return;
  }
  auto respond = [id = request->id, reply = std::move(reply)](Answer answer) { reply(reply_text(id, std::move(answer))); };

  // A refused page learns nothing but the refusal, whatever else its message holds.
  if (!access::check(rules_, request->command, window_label, webview_label, origin)) {
    respond(std::unexpected(access::refusal_text(request->command)));
    return;
  }
  auto payload = take_payload(*request);
  if (!payload) {
    respond(std::unexpected(payload.error()));
    return;
  }
  const Command* command = commands_.find(request->command);
  if (!command) {
    respond(std::unexpected(not_found_text(request->command)));
    return;
  }
  CommandCall call{std::move(request->command), std::move(*payload)};
  std::string origin_text = access::origin_name(origin);
  if (command->runs == Command::Runs::on_loop) {
    Invocation invocation{app, window_label, call, {}, std::move(origin_text)};
    respond(run(*command, invocation));
    return;
  }
  if (command->runs == Command::Runs::answers_later) {
    Invocation invocation{app, window_label, call, {}, std::move(origin_text)};
    // The answer may come from any thread; it travels back through the loop like a worker's.
    auto later = [app, command, respond](Answer answer) mutable {
      log_failure(command->name, {}, answer);
      app.post([respond = std::move(respond), answer = std::move(answer)]() mutable { respond(std::move(answer)); });
    };
    try {
      command->start(invocation, std::move(later));
    } catch (const std::exception& e) {
      respond(std::unexpected("Command " + command->name + " failed: " + e.what()));
    }
    return;
  }
  // Answers travel back through the loop, which owns them even if it ends before they run.
  auto job = [app, command, window = std::string(window_label), call = std::move(call), respond,
              origin_text = std::move(origin_text)]() mutable {
    Invocation invocation{app, window, call, {}, std::move(origin_text)};
    Answer answer = run(*command, invocation);
    app.post([respond = std::move(respond), answer = std::move(answer)]() mutable { respond(std::move(answer)); });
  };
  if (!workers_->submit(std::move(job))) respond(std::unexpected("Command " + command->name + " could not be started."));
}

void Channel::refuse(std::string_view message, std::string_view error, std::function<void(std::string)> reply) {
  auto request = read_page_message(message);
  const std::optional<json> id = request ? std::optional<json>(request->id) : request.error().id;
  if (id) reply(reply_text(*id, std::unexpected(std::string(error))));
}

}  // namespace quorvane::shell
