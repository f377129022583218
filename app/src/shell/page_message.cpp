#include "shell/page_message.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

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

// The blocks the JSON tree is made of, with the allocator's own overhead: a value's 16 bytes in an
// array, three times over (capacity doubles as it grows, and the old block lives while elements
// move); an object's std::map and each member's node (key and value inside it); an array's
// std::vector; a string's std::string; text longer than the 15 bytes a std::string holds inline.
constexpr std::size_t element_cost = 48;
constexpr std::size_t object_cost = 64;
constexpr std::size_t member_cost = 96;
constexpr std::size_t array_cost = 32;
constexpr std::size_t string_cost = 48;
constexpr std::size_t inline_text_bytes = 15;
constexpr std::size_t text_block_cost = 32;

std::size_t text_cost(std::size_t length) { return length > inline_text_bytes ? length + text_block_cost : 0; }

// Where the string opened at `open` ends: its closing quote, the first one not escaped (an odd run
// of backslashes before it), or the end of an unterminated text. memchr keeps the long strings
// that bulk data travels in cheap to pass over.
std::size_t string_end(std::string_view text, std::size_t open) {
  std::size_t at = open + 1;
  while (at < text.size()) {
    const void* quote = std::memchr(text.data() + at, '"', text.size() - at);
    if (!quote) return text.size();
    const auto end = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
    std::size_t backslashes = 0;
    while (end - backslashes > open + 1 && text[end - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return end;
    at = end + 1;
  }
  return text.size();
}

bool starts_scalar(char c) { return c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n'; }
bool inside_scalar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

std::unexpected<UnreadableMessage> unreadable(std::string_view text, std::string error) {
  return std::unexpected(UnreadableMessage{leading_id(text), std::move(error)});
}

// The reader's own tree builder: the JSON tree as the library's plain builder makes it (linear in
// the text), with the top-level "id" keys counted on the way, since the tree keeps only the last of
// two. A long string takes over the reader's buffer instead of being copied out of it: one copy
// fewer of what is, as a rule, almost the whole message (a label in Base64).
class TreeBuilder {
 public:
  explicit TreeBuilder(json& root) : root_(root) {}
  int ids() const { return ids_; }

  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool number_integer(json::number_integer_t v) { return add(v); }
  bool number_unsigned(json::number_unsigned_t v) { return add(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return add(v); }
  bool string(json::string_t& v) { return v.size() >= taken_string_bytes ? add(std::move(v)) : add(v); }
  bool binary(json::binary_t& v) { return add(json::binary(std::move(v))); }
  bool key(json::string_t& k) {
    if (open_.size() == 1 && k == "id") ++ids_;
    member_ = &(*open_.back())[k];
    return true;
  }
  bool start_object(std::size_t) { return enter(json::value_t::object); }
  bool start_array(std::size_t) { return enter(json::value_t::array); }
  bool end_object() { return leave(); }
  bool end_array() { return leave(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  // Past the heap's mapping threshold the unused room of the reader's buffer is never touched, so
  // taking it costs nothing; a shorter string is copied to its exact size.
  static constexpr std::size_t taken_string_bytes = 1024 * 1024;

  // Places a value where the text puts it: the root, the open array's next element, or the member
  // whose key came last. Only the innermost open value ever grows, so the pointers stay valid.
  template <class Value>
  json& place(Value&& value) {
    if (open_.empty()) return root_ = json(std::forward<Value>(value));
    if (open_.back()->is_array()) return open_.back()->emplace_back(std::forward<Value>(value));
    return *member_ = json(std::forward<Value>(value));
  }
  template <class Value>
  bool add(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }
  bool enter(json::value_t kind) {
    open_.push_back(&place(kind));
    return true;
  }
  bool leave() {
    open_.pop_back();
    return true;
  }

  json& root_;
  std::vector<json*> open_;
  json* member_ = nullptr;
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
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = string_end(text, i);
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::size_t reading_cost(std::string_view text) {
  // Which containers are open, innermost last: true for an object. Only the innermost decides
  // whether a string is a key and whether a value takes an array's element.
  std::vector<bool> open;
  bool key_next = false;
  std::size_t cost = 0, longest = 0;
  // A member's value lies inside its node; any other value takes an element (the root one too).
  const auto element = [&] { return !open.empty() && open.back() ? 0 : element_cost; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t end = string_end(text, i);
      const std::size_t length = end - i - 1;
      longest = std::max(longest, length);
      cost += key_next ? member_cost + text_cost(length) : element() + string_cost + text_cost(length);
      key_next = false;
      i = end;
    } else if (c == '{' || c == '[') {
      cost += element() + (c == '{' ? object_cost : array_cost);
      open.push_back(c == '{');
      key_next = c == '{';
    } else if (c == ']' || c == '}') {
      if (!open.empty()) open.pop_back();
      key_next = false;
    } else if (c == ',') {
      key_next = !open.empty() && open.back();
    } else if (starts_scalar(c)) {
      cost += element();
      const std::size_t start = i;
      while (i + 1 < text.size() && inside_scalar(text[i + 1])) ++i;
      longest = std::max(longest, i + 1 - start);
    }
  }
  // The JSON reader keeps a token twice while it reads it, as written and as decoded, and its
  // buffer's growth copies it once more: beside the value, twice the longest token.
  return cost + 2 * longest;
}

std::expected<PageRequest, UnreadableMessage> read_page_message(std::string_view text) {
  if (text.size() > max_message_bytes) {
    return unreadable(text, "Invalid command message: it is larger than 64 MiB.");
  }
  if (nested_deeper_than(text, max_message_depth)) {
    return unreadable(text, "Invalid command message: it is nested more than 64 levels deep.");
  }
  if (reading_cost(text) > 3 * text.size() + reading_allowance_bytes) {
    return unreadable(text, "Invalid command message: it holds too many values for its size.");
  }
  // The JSON reader stops at a NUL byte as at the end of the text; valid JSON holds none.
  // The reader keeps the last of two equal keys; a message naming its id twice is refused, so the
  // answer always goes to the id the message starts with.
  json message;
  TreeBuilder parser(message);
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
