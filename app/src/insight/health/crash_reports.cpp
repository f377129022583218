/*
 * Turns the crash reports in a folder into log records. scan_crash_reports lists the files whose
 * names fit, skips those already sent, reads each of the rest and has crash_record pick out a few
 * short facts. The caller keeps the set of sent names: it passes that set in and gets back the
 * names taken by this scan, so a name it fails to remember is reported again.
 */
#include "insight/health/crash_reports.hpp"

#include <algorithm>
#include <charconv>

#include "common/files.hpp"

namespace quorvane::health {
namespace {

constexpr std::size_t max_report_bytes = 1 << 20;
constexpr std::size_t max_fact_length = 200;

// False for empty text, which is how a file name with nothing after its dash is refused.
bool digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Expects text that digits has accepted; it reports no error itself and would give 0.
int number(std::string_view text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Lets through strings, cut to max_fact_length, and integers. A missing member or one of another
// type, such as an object or a list, gives nothing.
std::optional<Attribute> fact(const nlohmann::json& report, const char* member) {
  const auto found = report.find(member);
  if (found == report.end()) return std::nullopt;
  const std::string key = std::string("crash.") + member;
  if (found->is_string()) return Attribute{key, found->get<std::string>().substr(0, max_fact_length)};
  if (found->is_number_integer()) return Attribute{key, found->get<std::int64_t>()};
  if (found->is_number_unsigned()) return Attribute{key, static_cast<std::int64_t>(found->get<std::uint64_t>())};
  return std::nullopt;
}

}  // namespace

bool is_crash_report_name(std::string_view name) {
  // 20270103T050000Z-1.json
  if (!name.ends_with(".json") || name.size() < 16 + 1 + 1 + 5) return false;
  name.remove_suffix(5);
  return digits(name.substr(0, 8)) && name[8] == 'T' && digits(name.substr(9, 6)) && name[15] == 'Z' &&
         name[16] == '-' && digits(name.substr(17));
}

std::optional<std::int64_t> rfc3339_nanoseconds(std::string_view t) {
  using namespace std::chrono;
  // The shortest form is 19 characters and a "Z"; this check comes first because the fixed
  // positions after it rely on that length.
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  for (const auto& [at, n] : {std::pair{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}})
    if (!digits(t.substr(at, n))) return std::nullopt;
  const year_month_day date{year(number(t.substr(0, 4))), month(number(t.substr(5, 2))),
                            day(number(t.substr(8, 2)))};
  const int hours = number(t.substr(11, 2)), minutes = number(t.substr(14, 2)), secs = number(t.substr(17, 2));
  // A leap second, 60, is accepted and counts as the first second of the next minute.
  if (!date.ok() || hours > 23 || minutes > 59 || secs > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t fraction_ns = 0;
  if (at < t.size() && t[at] == '.') {
    const std::size_t begin = ++at;
    // The first digit is worth 100,000,000 ns and each next one a tenth of that: ".25" gives
    // 200,000,000 + 50,000,000. After nine digits the scale is 0, so further digits are passed
    // over without effect.
    std::int64_t scale = 100'000'000;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      fraction_ns += (t[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == begin) return std::nullopt;
  }
  std::int64_t offset_minutes = 0;
  const auto zone = t.substr(at);
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' && digits(zone.substr(1, 2)) &&
             digits(zone.substr(4, 2))) {
    offset_minutes = number(zone.substr(1, 2)) * 60 + number(zone.substr(4, 2));
    if (zone[0] == '-') offset_minutes = -offset_minutes;
  } else {
    return std::nullopt;
  }
  // Local time minus its offset is UTC: 06:00:00.25+01:00 is 05:00:00.25Z.
  const auto moment = sys_days(date) + hours * 1h + minutes * 1min + secs * 1s - offset_minutes * 1min;
  return duration_cast<nanoseconds>(moment.time_since_epoch()).count() + fraction_ns;
}

LogRecord crash_record(std::string_view name, const nlohmann::json& report, std::int64_t observed_ns) {
  LogRecord record;
  record.observed_ns = observed_ns;
  // Stands in when the report has no readable "at".
  record.time_ns = observed_ns;
  if (const auto at = report.find("at"); at != report.end() && at->is_string())
    if (const auto ns = rfc3339_nanoseconds(at->get_ref<const std::string&>())) record.time_ns = *ns;
  record.severity = severity::fatal;
  std::string kind = "unknown";
  if (const auto k = report.find("kind"); k != report.end() && k->is_string())
    kind = k->get<std::string>().substr(0, max_fact_length);
  record.body = "crash: " + kind;
  record.attributes = {{"event.name", std::string("quorvane.crash")}, {"crash.file", std::string(name)}};
  // The complete list of members that may leave the report; anything else in it is ignored. A new
  // fact has to be added here.
  for (const char* member : {"kind", "version", "os", "signal", "exit_code", "module", "address"})
    if (auto a = fact(report, member)) record.attributes.push_back(std::move(*a));
  return record;
}

CrashScan scan_crash_reports(const std::filesystem::path& folder, const std::set<std::string, std::less<>>& sent,
                             std::int64_t now_ns, std::chrono::seconds settle) {
  CrashScan scan;
  std::error_code error;
  // Uses the calls that report errors instead of throwing: a missing folder gives an empty scan,
  // and an error midway ends the listing with the names found so far.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!is_crash_report_name(name)) continue;
    scan.present.push_back(name);
  }
  // Names start with a fixed-width UTC stamp, so this order is oldest first, to the second.
  std::ranges::sort(scan.present);
  for (const auto& name : scan.present) {
    if (sent.contains(name)) continue;
    const auto path = folder / name;
    const auto text = read_small_file(path, max_report_bytes);
    // Parsing without exceptions gives a discarded value on bad JSON, which is no object, so
    // unread, broken and non-object reports take the same path below.
    auto report = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    if (!report.is_object()) {
      std::error_code time_error;
      const auto changed = std::filesystem::last_write_time(path, time_error);
      // Skipped without entering `taken`, so the next scan tries it again. With a settle time of
      // 60 seconds, a file changed 20 seconds ago waits and one changed 90 seconds ago goes as
      // "unreadable". If its time cannot be read, it goes at once.
      if (!time_error && std::filesystem::file_time_type::clock::now() - changed < settle) continue;
      report = nlohmann::json{{"kind", "unreadable"}};
    }
    scan.records.push_back(crash_record(name, report, now_ns));
    scan.taken.push_back(name);
  }
  return scan;
}

}  // namespace quorvane::health
