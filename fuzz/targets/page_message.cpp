// A page message as the command channel takes it: read within the size and depth bounds, checked
// against the access rules before anything else is taken from it, then its payload. The first input
// byte picks the sending page and window, the rest is the message.
// - The depth bound agrees with the real nesting of every message that parses.
// - The leading id and name that refuse a page that may call nothing are the message's first ones.
// - An admitted request is exactly what the JSON text says; an unreadable one is answered only
//   with an integer id that the text really starts with; a message naming its id twice is never read.
// - The answer (as the channel writes it) is JSON that carries the call's id back.
// - The payload is the message's own: "bytes" decodes from canonical Base64, "args" unchanged.
// - The cost bound counts at least every value's 16 bytes and the text of every long string and
//   key, so it never misses part of a message; an admitted message is within the bound.
#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/access.hpp"
#include "fuzz_support.hpp"
#include "shell/page_message.hpp"

namespace {

using nlohmann::json;
using namespace quorvane::shell;
using quorvane::fuzz::check;

constexpr std::string_view app_host = "pos.quorvane.test";

struct Sender {
  quorvane::access::Origin origin;
  const char* window;
};

const std::array<Sender, 4> senders{{
    {quorvane::access::RemoteOrigin{"https://pos.quorvane.test/login"}, "main"},
    {quorvane::access::RemoteOrigin{"https://evil.test/"}, "main"},
    {quorvane::access::LocalOrigin{}, "main"},
    {quorvane::access::RemoteOrigin{"https://pos.quorvane.test/login"}, "other"},
}};

// The nesting depth of a parsed value, counted without recursion.
std::size_t depth_of(const json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const json*, std::size_t>> stack{{&value, 0}};
  while (!stack.empty()) {
    const auto [v, d] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *v) stack.emplace_back(&child, d + 1);
  }
  return deepest;
}

// The text as the reader walks it, up to where it stops reading: the nesting depth (every object and
// array counts, also one under a key that a later duplicate replaces in the parsed value), and the
// top-level "id" keys with the first one's value.
class TextWalk final : public nlohmann::json_sax<json> {
 public:
  std::size_t deepest = 0;
  int ids = 0;
  json first_id;
  int cmds = 0;
  json first_cmd;
  // What any tree of the text takes at the least: 16 bytes a value or key, and the text of every
  // string and key too long to sit inside its std::string.
  std::size_t least_cost = 0;

  bool null() override { return value(nullptr); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t v) override { return value(v); }
  bool number_unsigned(number_unsigned_t v) override { return value(v); }
  bool number_float(number_float_t v, const string_t&) override { return value(v); }
  bool string(string_t& v) override {
    least_cost += long_text(v);
    return value(v);
  }
  bool binary(binary_t&) override { return value(nullptr); }
  bool key(string_t& k) override {
    least_cost += 16 + long_text(k);
    at_id_ = depth_ == 1 && k == "id";
    at_cmd_ = depth_ == 1 && k == "cmd";
    if (at_id_) ++ids;
    if (at_cmd_) ++cmds;
    return true;
  }
  bool start_object(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  static std::size_t long_text(const string_t& text) { return text.size() > 15 ? text.size() : 0; }
  bool value(json v) {
    least_cost += 16;
    if (at_id_ && ids == 1) first_id = v;
    if (at_cmd_ && cmds == 1) first_cmd = std::move(v);
    at_id_ = at_cmd_ = false;
    return true;
  }
  bool enter() {
    least_cost += 16;
    at_id_ = at_cmd_ = false;
    deepest = std::max(deepest, ++depth_);
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  bool at_id_ = false;
  bool at_cmd_ = false;
};

TextWalk walk(std::string_view text) {
  TextWalk walker;
  json::sax_parse(text, &walker);
  return walker;
}

// The answer as the channel writes it, read back as the page reads it.
void check_answer(const json& id, const std::string& error) {
  const std::string text = json{{"id", id}, {"ok", false}, {"error", error}}.dump(-1, ' ', false,
                                                                                   json::error_handler_t::replace);
  const auto back = json::parse(text, nullptr, false);
  check(!back.is_discarded() && back["id"] == id, "an answer that does not carry its id back:", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const auto rules = *quorvane::access::built_in_rules(app_host, "quorvane.test");
  const Sender& sender = senders[data[0] % senders.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto parsed = json::parse(text, nullptr, false);
  // The JSON reader stops at a NUL byte; the depth bound looks at the whole text.
  const bool has_nul = text.find('\0') != std::string_view::npos;
  const TextWalk walked = walk(text);
  if (!parsed.is_discarded() && !has_nul) {
    const std::size_t depth = walked.deepest;
    for (std::size_t limit : {std::size_t{0}, depth > 0 ? depth - 1 : 0, depth, max_message_depth})
      check(nested_deeper_than(text, limit) == (depth > limit), "the depth bound misjudges", text);
    check(reading_cost(text) >= walked.least_cost, "the cost bound misses part of the message", text);
  }

  // A page that may call nothing is refused from the leading id and name alone; they must be the
  // message's own first id and name, whatever follows them.
  if (const auto call = leading_call(text)) {
    check(walked.ids >= 1 && walked.first_id == call->id, "a leading id that is not the message's first", text);
    check(walked.cmds >= 1 && walked.first_cmd == call->command, "a leading name that is not the message's first",
          text);
    if (!quorvane::access::admits_any(rules, sender.window, sender.window, sender.origin))
      check_answer(call->id, quorvane::access::refusal_text(call->command));
  }

  auto request = read_page_message(text);
  if (!request) {
    const auto& unreadable = request.error();
    if (!unreadable.id) return 0;
    check(unreadable.id->is_number_integer(), "answered with an id that is not an integer");
    check(unreadable.error.starts_with("Invalid command message"), "an unreadable message's odd answer");
    // The id answered is the first one the message gives (the only one, when the message can be read).
    check(walked.ids >= 1 && walked.first_id == *unreadable.id, "answered another id than the message's first", text);
    check_answer(*unreadable.id, unreadable.error);
    return 0;
  }
  check(!has_nul, "read a message that holds a NUL byte (not JSON)", text);
  check(reading_cost(text) <= 3 * text.size() + reading_allowance_bytes, "read a message beyond the cost bound", text);
  check(!parsed.is_discarded() && parsed.is_object(), "read a message that is not a JSON object", text);
  check(depth_of(parsed) <= max_message_depth, "read a message nested deeper than the bound");
  check(walked.ids == 1, "read a message that names its id more than once", text);
  check(parsed["id"] == request->id && parsed["cmd"] == request->command, "read other id or command", text);

  // The access check comes first; a refused page learns nothing but the refusal.
  if (!quorvane::access::check(rules, request->command, sender.window, sender.window, sender.origin)) {
    check_answer(request->id, quorvane::access::refusal_text(request->command));
    return 0;
  }
  auto payload = take_payload(*request);
  if (!payload) {
    check(parsed.contains("bytes"), "refused a payload without bytes:", text);
    check_answer(request->id, payload.error());
    return 0;
  }
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*payload)) {
    check(parsed["bytes"] == quorvane::fuzz::encode_base64(*bytes), "bytes that are not the message's", text);
  } else {
    const auto& args = std::get<json>(*payload);
    check(parsed.contains("bytes") == false, "bytes taken as arguments", text);
    check(parsed.contains("args") ? args == parsed["args"] : args == json::object(), "arguments changed", text);
  }
  return 0;
}
