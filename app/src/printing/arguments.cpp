#include "printing/arguments.hpp"

#include <charconv>
#include <limits>
#include <utility>
#include <variant>

namespace quorvane::printing {

namespace {

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

// The shortest digits that read back as the same double, written out in plain decimal notation
// with a decimal point always present: 100 shows as "100.0", 2^64 as "18446744073709552000.0"
// and 2.5e-7 as "0.00000025".
std::string format_floating(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc{}) return std::to_string(value);
  const std::string_view text(buffer, end);
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  const int exponent = std::stoi(std::string(text.substr(e + 1)));
  std::string sign;
  if (mantissa.front() == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // The value is 0.digits times 10 to the power of point.
  const int point = exponent + 1;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float:
      return "floating point `" + format_floating(value.get<double>()) + "`";
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::string:
      return "string " + value.dump();
    case Type::binary:
    case Type::discarded:
      break;
  }
  return "byte array";
}

namespace {

enum class Presence { required, optional };

// Steps shared by every argument: a JSON payload, then the key by its exact name. An optional
// argument that is absent or null gives nullptr.
std::expected<const nlohmann::json*, std::string> find_argument(const shell::Payload& payload, std::string_view command,
                                                              std::string_view key, Presence presence) {
  const auto* json = std::get_if<nlohmann::json>(&payload);
  if (json == nullptr) {
    std::string reason = "command ";
    reason.append(command).append(" expected a value for key ").append(key).append(" but the IPC call used a bytes payload");
    return std::unexpected(argument_error(command, key, reason));
  }
  const auto entry = json->is_object() ? json->find(key) : json->end();
  if (!json->is_object() || entry == json->end()) {
    if (presence == Presence::optional) return nullptr;
    std::string reason = "command ";
    reason.append(command).append(" missing required key ").append(key);
    return std::unexpected(argument_error(command, key, reason));
  }
  if (presence == Presence::optional && entry->is_null()) return nullptr;
  return &*entry;
}

std::expected<std::optional<std::string_view>, std::string> take_string(const shell::Payload& payload,
                                                                        std::string_view command, std::string_view key,
                                                                        Presence presence) {
  const auto found = find_argument(payload, command, key, presence);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::nullopt;
  const nlohmann::json& value = **found;
  if (!value.is_string())
    return std::unexpected(argument_error(command, key, "invalid type: " + describe_json_value(value) + ", expected a string"));
  return std::string_view(value.get_ref<const std::string&>());
}

// A whole number from `low` to `high`; `expected` names what was wanted in the reason.
std::expected<std::optional<std::int64_t>, std::string> take_whole_number(const shell::Payload& payload,
                                                                          std::string_view command, std::string_view key,
                                                                          Presence presence, std::int64_t low,
                                                                          std::int64_t high, std::string_view expected) {
  const auto found = find_argument(payload, command, key, presence);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::nullopt;
  const nlohmann::json& value = **found;
  if (!value.is_number_integer())
    return std::unexpected(
        argument_error(command, key, "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected)));
  // Compared unsigned or signed as stored, so 2^64-1 does not wrap into range.
  // An unsigned value is never below a negative bound.
  const bool in_range = value.is_number_unsigned()
                            ? (low < 0 || value.get<std::uint64_t>() >= static_cast<std::uint64_t>(low)) &&
                                  high >= 0 && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(high)
                            : value.get<std::int64_t>() >= low && value.get<std::int64_t>() <= high;
  if (!in_range)
    return std::unexpected(
        argument_error(command, key, "invalid value: " + describe_json_value(value) + ", expected " + std::string(expected)));
  return value.get<std::int64_t>();
}

// One of a fixed set of words, in the form serde gives for an unknown enum variant.
template <typename Value, std::size_t N>
std::expected<std::optional<Value>, std::string> take_word(const shell::Payload& payload, std::string_view command,
                                                           std::string_view key, Presence presence,
                                                           const std::pair<std::string_view, Value> (&words)[N]) {
  const auto text = take_string(payload, command, key, presence);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::nullopt;
  for (const auto& [word, value] : words)
    if (word == **text) return value;
  std::string reason = "unknown variant `" + std::string(**text) + "`, expected ";
  if (N == 1) {
    reason += "`" + std::string(words[0].first) + "`";
  } else if (N == 2) {
    reason += "`" + std::string(words[0].first) + "` or `" + std::string(words[1].first) + "`";
  } else {
    reason += "one of ";
    for (std::size_t i = 0; i < N; ++i) reason += (i == 0 ? "`" : ", `") + std::string(words[i].first) + "`";
  }
  return std::unexpected(argument_error(command, key, reason));
}

constexpr std::pair<std::string_view, JobKind> job_kinds[] = {
    {"raw", JobKind::raw}, {"pdf", JobKind::pdf}, {"image", JobKind::image}, {"html", JobKind::html}};
constexpr std::pair<std::string_view, raster::Command> raster_commands[] = {
    {"gs_v_0", raster::Command::gs_v_0}, {"esc_star", raster::Command::esc_star}, {"gs_8_l", raster::Command::gs_8_l}};
constexpr std::pair<std::string_view, raster::Dither> dithers[] = {
    {"none", raster::Dither::none}, {"floyd_steinberg", raster::Dither::floyd_steinberg}, {"atkinson", raster::Dither::atkinson}};
constexpr std::pair<std::string_view, raster::Cut> cuts[] = {{"full", raster::Cut::full}, {"partial", raster::Cut::partial}};
constexpr std::int64_t paper_widths[] = {384, 512, 576, 640, 832};
constexpr std::int64_t paper_dpis[] = {203, 180, 300};
constexpr std::int64_t drawer_pins[] = {2, 5};

// A whole number that must be one of `allowed`.
template <std::size_t N>
std::expected<std::optional<std::int64_t>, std::string> take_listed_number(const shell::Payload& payload,
                                                                           std::string_view command, std::string_view key,
                                                                           const std::int64_t (&allowed)[N]) {
  std::string expected = "one of ";
  for (std::size_t i = 0; i < N; ++i) expected += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::to_string(allowed[i]);
  const auto value = take_whole_number(payload, command, key, Presence::optional,
                                       std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), expected);
  if (!value || !*value) return value;
  for (const auto a : allowed)
    if (a == **value) return value;
  return std::unexpected(
      argument_error(command, key, "invalid value: integer `" + std::to_string(**value) + "`, expected " + expected));
}

// The members of a nested object, to be read with the same rules as the call's own; an absent or
// null object reads as empty.
std::expected<shell::Payload, std::string> take_object(const shell::Payload& payload, std::string_view command,
                                                       std::string_view key) {
  const auto found = find_argument(payload, command, key, Presence::optional);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return shell::Payload(nlohmann::json::object());
  if (!(*found)->is_object())
    return std::unexpected(
        argument_error(command, key, "invalid type: " + describe_json_value(**found) + ", expected an object"));
  // Each member under its full name ("paper.width_dots"), which the texts then name.
  nlohmann::json members = nlohmann::json::object();
  for (const auto& [name, value] : (*found)->items()) members[std::string(key) + "." + name] = value;
  return shell::Payload(std::move(members));
}

// paper, raster, cut, drawer, feed_lines and preview, which only a picture or a document takes.
std::expected<RasterArguments, std::string> take_raster_arguments(const shell::Payload& payload, std::string_view command,
                                                                  bool picture) {
  RasterArguments out;
  for (const char* key : {"paper", "raster", "cut", "drawer", "feed_lines", "preview"}) {
    const auto found = find_argument(payload, command, key, Presence::optional);
    if (!found) return std::unexpected(found.error());
    if (*found != nullptr && !picture)
      return std::unexpected(argument_error(command, key, std::string(key) + " applies to kinds `image` and `html` only"));
  }
  if (!picture) return out;
  const auto paper = take_object(payload, command, "paper");
  if (!paper) return std::unexpected(paper.error());
  const auto width = take_listed_number(*paper, command, "paper.width_dots", paper_widths);
  if (!width) return std::unexpected(width.error());
  out.width_dots = static_cast<int>(width->value_or(out.width_dots));
  const auto dpi = take_listed_number(*paper, command, "paper.dpi", paper_dpis);
  if (!dpi) return std::unexpected(dpi.error());
  out.dpi = static_cast<int>(dpi->value_or(out.dpi));

  const auto raster = take_object(payload, command, "raster");
  if (!raster) return std::unexpected(raster.error());
  const auto raster_command = take_word(*raster, command, "raster.command", Presence::optional, raster_commands);
  if (!raster_command) return std::unexpected(raster_command.error());
  out.command = raster_command->value_or(out.command);
  const auto band_rows =
      take_whole_number(*raster, command, "raster.band_rows", Presence::optional, 1, 256, "a whole number from 1 to 256");
  if (!band_rows) return std::unexpected(band_rows.error());
  if (*band_rows && out.command == raster::Command::esc_star && **band_rows != 24)
    return std::unexpected(argument_error(command, "raster.band_rows", "esc_star prints bands of 24 rows only"));
  if (*band_rows) out.band_rows = static_cast<int>(**band_rows);
  const auto threshold =
      take_whole_number(*raster, command, "raster.threshold", Presence::optional, 0, 255, "a whole number from 0 to 255");
  if (!threshold) return std::unexpected(threshold.error());
  out.threshold = static_cast<int>(threshold->value_or(out.threshold));
  const auto dither = take_word(*raster, command, "raster.dither", Presence::optional, dithers);
  if (!dither) return std::unexpected(dither.error());
  out.dither = *dither;
  const auto density = find_argument(*raster, command, "raster.density", Presence::optional);
  if (!density) return std::unexpected(density.error());
  if (*density != nullptr)
    return std::unexpected(argument_error(command, "raster.density", "this version prints at the printer's own density; leave it null"));

  const auto cut = take_word(payload, command, "cut", Presence::optional, cuts);
  if (!cut) return std::unexpected(cut.error());
  out.cut = cut->value_or(raster::Cut::none);
  const auto drawer = take_listed_number(payload, command, "drawer", drawer_pins);
  if (!drawer) return std::unexpected(drawer.error());
  out.drawer_pin = static_cast<int>(drawer->value_or(0));
  const auto feed =
      take_whole_number(payload, command, "feed_lines", Presence::optional, 0, 20, "a whole number from 0 to 20");
  if (!feed) return std::unexpected(feed.error());
  out.feed_lines = static_cast<int>(feed->value_or(0));
  const auto preview = find_argument(payload, command, "preview", Presence::optional);
  if (!preview) return std::unexpected(preview.error());
  if (*preview != nullptr) {
    if (!(*preview)->is_boolean())
      return std::unexpected(
          argument_error(command, "preview", "invalid type: " + describe_json_value(**preview) + ", expected a boolean"));
    out.preview = (*preview)->get<bool>();
  }
  return out;
}
constexpr std::pair<std::string_view, DeviceProtocol> protocols[] = {{"escpos", DeviceProtocol::escpos}};
constexpr std::pair<std::string_view, Fit> fits[] = {{"noscale", Fit::noscale}, {"shrink", Fit::shrink}, {"fit", Fit::fit}};

// Job ids are positive 32-bit numbers on both spoolers (IPP integer, winspool DWORD).
constexpr std::int64_t max_job_id = 0x7FFFFFFF;

}  // namespace

std::expected<std::string_view, std::string> take_string_argument(const shell::Payload& payload, std::string_view command,
                                                             std::string_view key) {
  auto text = take_string(payload, command, key, Presence::required);
  if (!text) return std::unexpected(text.error());
  return **text;
}

std::expected<PrinterTarget, std::string> take_printer_target(const shell::Payload& payload, std::string_view command) {
  // Without a printer_id the call is read as it always was, errors included.
  const auto* json = std::get_if<nlohmann::json>(&payload);
  const bool has_id = json != nullptr && json->is_object() && json->contains("printer_id");
  const auto id = has_id ? take_string(payload, command, "printer_id", Presence::optional)
                         : std::expected<std::optional<std::string_view>, std::string>(std::nullopt);
  if (!id) return std::unexpected(id.error());
  if (*id) {
    if (json->contains("printer") && !json->at("printer").is_null())
      return std::unexpected(argument_error(command, "printer_id", "give `printer` or `printer_id`, not both"));
    return PrinterTarget{**id, true};
  }
  const auto printer = take_string_argument(payload, command, "printer");
  if (!printer) return std::unexpected(printer.error());
  return PrinterTarget{*printer, false};
}

std::expected<PrintJobArguments, std::string> take_print_job_arguments(const shell::Payload& payload) {
  constexpr std::string_view command = "print_job";
  PrintJobArguments arguments;
  const auto printer = take_printer_target(payload, command);
  if (!printer) return std::unexpected(printer.error());
  arguments.printer = *printer;
  // A document comes in `html`, every other kind in `data`.
  const auto* json = std::get_if<nlohmann::json>(&payload);
  const bool document = json != nullptr && json->is_object() && json->value("kind", nlohmann::json()) == "html";
  if (document) {
    if (json->contains("data") && !json->at("data").is_null())
      return std::unexpected(argument_error(command, "data", "kind `html` takes its document in `html`, not in `data`"));
    const auto html = take_string_argument(payload, command, "html");
    if (!html) return std::unexpected(html.error());
    if (html->size() > max_html_bytes)
      return std::unexpected(argument_error(command, "html", "the document is larger than 2 MiB"));
    arguments.html = *html;
  } else {
    const auto data = take_string_argument(payload, command, "data");
    if (!data) return std::unexpected(data.error());
    arguments.data = *data;
  }
  const auto kind = take_word(payload, command, "kind", Presence::required, job_kinds);
  if (!kind) return std::unexpected(kind.error());
  arguments.kind = **kind;
  const auto copies = take_whole_number(payload, command, "copies", Presence::optional, min_copies, max_copies,
                                        "a whole number from 1 to 99");
  if (!copies) return std::unexpected(copies.error());
  arguments.copies = static_cast<int>(copies->value_or(1));
  const auto fit = take_word(payload, command, "fit", Presence::optional, fits);
  if (!fit) return std::unexpected(fit.error());
  if (*fit && arguments.kind != JobKind::pdf)
    return std::unexpected(argument_error(command, "fit", "fit applies to kind `pdf` only"));
  arguments.fit = fit->value_or(Fit::noscale);
  const auto title = take_string(payload, command, "title", Presence::optional);
  if (!title) return std::unexpected(title.error());
  arguments.title = *title;
  const auto wait = find_argument(payload, command, "wait", Presence::optional);
  if (!wait) return std::unexpected(wait.error());
  if (*wait != nullptr) {
    if (!(*wait)->is_boolean())
      return std::unexpected(
          argument_error(command, "wait", "invalid type: " + describe_json_value(**wait) + ", expected a boolean"));
    arguments.wait = (*wait)->get<bool>();
  }
  const auto seconds = take_whole_number(payload, command, "wait_seconds", Presence::optional, 1, max_wait_seconds,
                                         "a whole number of seconds from 1 to 120");
  if (!seconds) return std::unexpected(seconds.error());
  if (*seconds && !arguments.wait)
    return std::unexpected(argument_error(command, "wait_seconds", "wait_seconds applies with `wait: true` only"));
  arguments.wait_seconds = static_cast<int>(seconds->value_or(default_wait_seconds));
  const auto protocol = take_word(payload, command, "protocol", Presence::optional, protocols);
  if (!protocol) return std::unexpected(protocol.error());
  if (*protocol && !arguments.wait)
    return std::unexpected(argument_error(command, "protocol", "protocol applies with `wait: true` only"));
  arguments.protocol = *protocol;
  const auto raster =
      take_raster_arguments(payload, command, arguments.kind == JobKind::image || arguments.kind == JobKind::html);
  if (!raster) return std::unexpected(raster.error());
  if (raster->preview && arguments.wait)
    return std::unexpected(argument_error(command, "preview", "a preview prints nothing to wait for"));
  arguments.raster = *raster;
  return arguments;
}

std::expected<std::optional<std::string_view>, std::string> take_printer_status_arguments(const shell::Payload& payload) {
  return take_string(payload, "printer_status", "printer", Presence::optional);
}

std::expected<JobStatusArguments, std::string> take_job_status_arguments(const shell::Payload& payload) {
  constexpr std::string_view command = "job_status";
  const auto printer = take_printer_target(payload, command);
  if (!printer) return std::unexpected(printer.error());
  const auto job = take_whole_number(payload, command, "job", Presence::required, 1, max_job_id, "a job number");
  if (!job) return std::unexpected(job.error());
  return JobStatusArguments{*printer, static_cast<std::uint32_t>(**job)};
}

std::expected<DeviceStatusArguments, std::string> take_device_status_arguments(const shell::Payload& payload) {
  constexpr std::string_view command = "device_status";
  const auto printer = take_printer_target(payload, command);
  if (!printer) return std::unexpected(printer.error());
  const auto protocol = take_word(payload, command, "protocol", Presence::required, protocols);
  if (!protocol) return std::unexpected(protocol.error());
  return DeviceStatusArguments{*printer, **protocol};
}

}  // namespace quorvane::printing
