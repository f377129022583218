#include "journal/commands.hpp"

#include <optional>

#include "journal/limits.hpp"

namespace quorvane::journal {
namespace {

using nlohmann::json;

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "string " + value.dump();
  }
}

// The value under `key`: nothing when it is absent (or null and `optional`), or the error text.
std::expected<const json*, std::string> find(const shell::CommandCall& call, std::string_view key, bool optional) {
  const auto* payload = std::get_if<json>(&call.payload);
  if (!payload)
    return std::unexpected(argument_error(call.name, key,
                                          "command " + call.name + " expected a value for key " + std::string(key) +
                                              " but the IPC call used a bytes payload"));
  if (payload->is_object())
    if (const auto it = payload->find(key); it != payload->end() && !(optional && it->is_null())) return &*it;
  if (optional) return nullptr;
  return std::unexpected(argument_error(call.name, key, "command " + call.name + " missing required key " + std::string(key)));
}

std::expected<std::string, std::string> take_stream(const shell::CommandCall& call) {
  const auto value = find(call, "stream", false);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string())
    return std::unexpected(argument_error(call.name, "stream", "invalid type: " + describe(**value) + ", expected a string"));
  auto name = (*value)->get<std::string>();
  if (!is_stream_name(name)) return std::unexpected(bad_stream_name_text());
  return name;
}

// A whole number from 0 up, or nothing when absent and `optional`.
std::expected<std::optional<std::uint64_t>, std::string> take_seq(const shell::CommandCall& call, std::string_view key,
                                                                 bool optional) {
  const auto value = find(call, key, optional);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  if ((*value)->is_number_unsigned()) return (*value)->get<std::uint64_t>();
  if ((*value)->is_number_integer() && (*value)->get<std::int64_t>() >= 0) return (*value)->get<std::uint64_t>();
  return std::unexpected(argument_error(call.name, key,
                                        "invalid value: " + describe(**value) + ", expected a whole number from 0 up"));
}

}  // namespace

void journal_append_call(Journal& journal, const std::string& origin, shell::CommandCall& call,
                         std::function<void(shell::Answer)> respond) {
  auto stream = take_stream(call);
  if (!stream) return respond(std::unexpected(stream.error()));
  const auto record = find(call, "record", false);
  if (!record) return respond(std::unexpected(record.error()));
  std::string text = (*record)->dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > max_record_bytes) return respond(std::unexpected(record_too_large_text(text.size())));
  journal.append({origin, std::move(*stream), std::move(text)}, [respond = std::move(respond)](AppendResult result) {
    if (!result) return respond(std::unexpected(result.error()));
    respond(json{{"seq", *result}});
  });
}

shell::Answer journal_pending_call(Journal& journal, const std::string& origin, const shell::CommandCall& call) {
  const auto stream = take_stream(call);
  if (!stream) return std::unexpected(stream.error());
  const auto after = take_seq(call, "after_seq", true);
  if (!after) return std::unexpected(after.error());
  const auto limit_value = find(call, "limit", true);
  if (!limit_value) return std::unexpected(limit_value.error());
  std::uint64_t limit = default_pending_limit;
  if (*limit_value) {
    const auto& v = **limit_value;
    const bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
    if (!whole || v.get<std::uint64_t>() < 1 || v.get<std::uint64_t>() > max_pending_limit)
      return std::unexpected(bad_limit_text());
    limit = v.get<std::uint64_t>();
  }
  return journal.pending(origin, *stream, after->value_or(0), limit);
}

shell::Answer journal_ack_call(Journal& journal, const std::string& origin, const shell::CommandCall& call) {
  const auto stream = take_stream(call);
  if (!stream) return std::unexpected(stream.error());
  const auto through = take_seq(call, "through_seq", false);
  if (!through) return std::unexpected(through.error());
  const auto removed = journal.ack(origin, *stream, **through);
  if (!removed) return std::unexpected(removed.error());
  return json{{"removed", *removed}};
}

shell::Answer journal_stats_call(Journal& journal, const std::string& origin) { return journal.stats(origin); }

}  // namespace quorvane::journal
