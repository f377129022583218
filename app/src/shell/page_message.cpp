#include "shell/page_message.hpp"

#include <cctype>

#include "common/base64.hpp"

namespace quorvane::shell {

using nlohmann::json;

namespace {

constexpr const char* not_a_command_name = "Invalid command message: the command name is not a string.";

void skip_space(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
}

// The page API writes the id first ({"id":<n>,...}); that is enough to answer a message whose
// rest cannot be read, so its promise settles.
std::optional<json> leading_id(std::string_view text) {
  std::size_t at = 0;
  skip_space(text, at);
  if (at >= text.size() || text[at++] != '{') return std::nullopt;
  skip_space(text, at);
  if (text.substr(at, 4) != "\"id\"") return std::nullopt;
  at += 4;
  skip_space(text, at);
  if (at >= text.size() || text[at++] != ':') return std::nullopt;
  skip_space(text, at);
  const std::size_t start = at;
  if (at < text.size() && text[at] == '-') ++at;
  const std::size_t digits = at;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - digits < 18) ++at;
  if (at == digits || (text[digits] == '0' && at - digits > 1)) return std::nullopt;
  const std::size_t end = at;
  skip_space(text, at);
  if (at >= text.size() || (text[at] != ',' && text[at] != '}')) return std::nullopt;
  return json(std::stoll(std::string(text.substr(start, end - start))));
}

std::unexpected<UnreadableMessage> unreadable(std::string_view text, std::string error) {
  return std::unexpected(UnreadableMessage{leading_id(text), std::move(error)});
}

}  // namespace

bool nested_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::expected<PageRequest, UnreadableMessage> read_page_message(std::string_view text) {
  if (text.size() > max_message_bytes) {
    return unreadable(text, "Invalid command message: it is larger than 64 MiB.");
  }
  if (nested_deeper_than(text, max_message_depth)) {
    return unreadable(text, "Invalid command message: it is nested more than 64 levels deep.");
  }
  // The JSON reader stops at a NUL byte as at the end of the text; valid JSON holds none.
  // The reader keeps the last of two equal keys; a message naming its id twice is refused, so the
  // answer always goes to the id the message starts with.
  int ids = 0;
  const auto count_ids = [&ids](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key && parsed == "id") ++ids;
    return true;
  };
  json message = text.find('\0') == std::string_view::npos ? json::parse(text, count_ids, false) : json(json::value_t::discarded);
  if (message.is_discarded()) return unreadable(text, "Invalid command message: it is not valid JSON.");
  if (!message.is_object()) return unreadable(text, "Invalid command message: it is not a JSON object.");
  if (ids > 1) return unreadable(text, "Invalid command message: it names its id more than once.");
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return std::unexpected(UnreadableMessage{});
  PageRequest request{*id, {}, {}};
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return std::unexpected(UnreadableMessage{request.id, not_a_command_name});
  }
  request.command = std::move(cmd->get_ref<std::string&>());
  request.message = std::move(message);
  return request;
}

std::expected<Payload, std::string> take_payload(PageRequest& request) {
  if (const auto bytes = request.message.find("bytes"); bytes != request.message.end()) {
    auto decoded = bytes->is_string() ? decode_base64(bytes->get_ref<const std::string&>()) : std::nullopt;
    if (!decoded) return std::unexpected("Invalid command message: the bytes payload is not Base64.");
    return Payload(std::move(*decoded));
  }
  if (const auto args = request.message.find("args"); args != request.message.end()) {
    return Payload(std::move(*args));
  }
  return Payload(json::object());
}

}  // namespace quorvane::shell
