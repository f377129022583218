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

// Reads an integer id at `at` ({"id":<n>,...}), leaving `at` after it and the space that follows.
std::optional<json> read_id(std::string_view text, std::size_t& at) {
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

// One JSON string at `at`, read to its closing quote only; `at` ends after the string and the space
// that follows it.
std::optional<std::string> read_string(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  std::size_t end = at + 1;
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  if (end >= text.size()) return std::nullopt;
  const json value = json::parse(text.substr(at, end + 1 - at), nullptr, false);
  if (!value.is_string()) return std::nullopt;
  at = end + 1;
  skip_space(text, at);
  return value.get<std::string>();
}

std::unexpected<UnreadableMessage> unreadable(std::string_view text, std::string error) {
  return std::unexpected(UnreadableMessage{leading_id(text), std::move(error)});
}

// The reader's own view of the parse: the JSON tree as the plain parser builds it (linear in the
// text), and the top-level "id" keys counted on the way, since the tree keeps only the last of two.
class CountingDomParser {
 public:
  explicit CountingDomParser(json& result) : dom_(result, false) {}
  int ids() const { return ids_; }

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool key(json::string_t& k) {
    if (depth_ == 1 && k == "id") ++ids_;
    return dom_.key(k);
  }
  bool start_object(std::size_t n) {
    ++depth_;
    return dom_.start_object(n);
  }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    ++depth_;
    return dom_.start_array(n);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
    return dom_.parse_error(position, token, e);
  }

 private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t depth_ = 0;
  int ids_ = 0;
};

}  // namespace

std::optional<json> leading_id(std::string_view text) {
  std::size_t at = 0;
  return read_id(text, at);
}

std::optional<LeadingCall> leading_call(std::string_view text) {
  std::size_t at = 0;
  auto id = read_id(text, at);
  if (!id || text[at++] != ',') return std::nullopt;
  skip_space(text, at);
  if (text.substr(at, 5) != "\"cmd\"") return std::nullopt;
  at += 5;
  skip_space(text, at);
  if (at >= text.size() || text[at++] != ':') return std::nullopt;
  skip_space(text, at);
  auto command = read_string(text, at);
  if (!command || at >= text.size() || (text[at] != ',' && text[at] != '}')) return std::nullopt;
  return LeadingCall{std::move(*id), std::move(*command)};
}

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
  json message;
  CountingDomParser parser(message);
  if (text.find('\0') != std::string_view::npos || !json::sax_parse(text, &parser)) {
    message = json(json::value_t::discarded);
  }
  const int ids = parser.ids();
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
