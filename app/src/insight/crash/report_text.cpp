/*
 * Builds the crash report's text in a caller's buffer, with no heap and no C library calendar.
 * Every writer here ends in FixedText::add(char), the one place that checks the space and advances
 * the size. Times pass through civil(), which the file stamp and the RFC 3339 form share.
 * write_report_json begins with "at", so each later member can start with its own comma.
 */
#include "insight/crash/report_text.hpp"

namespace quorvane::insight::crash {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Pads to two digits and drops anything above them: 7 gives "07", 123 gives "23".
void add_two(FixedText& out, unsigned value) {
  out.add(static_cast<char>('0' + value / 10 % 10));
  out.add(static_cast<char>('0' + value % 10));
}

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm), then the time of day.
Civil civil(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes day -1 and
  // second 86399, which is 23:59:59 on 31 December 1969.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Moves day 0 to 1 March of year 0, so that a leap day is the last day of its year. Second 0
  // gives 719468 days, era 4, day 135080 of the era, year 369 and day 306 of that year; `mp` is
  // then 10, which is January 1, and the year is 369 + 1600 + 1 = 1970.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  const auto r = static_cast<unsigned>(rest);
  return {year, month, day, r / 3600, r / 60 % 60, r % 60};
}

// Four digits for years 0 to 9999: 2027 is written as 20 and 27. The fixed length of the stamps
// depends on it.
void add_year(FixedText& out, std::int64_t year) {
  add_two(out, static_cast<unsigned>(year / 100));
  add_two(out, static_cast<unsigned>(year % 100));
}

void member(FixedText& out, const char* name) {
  out.add(',');
  out.add_json_string(name);
  out.add(':');
}

void text_member(FixedText& out, const char* name, const char* value) {
  if (value == nullptr) return;
  member(out, name);
  out.add_json_string(value);
}

}  // namespace

void FixedText::add(std::string_view text) {
  for (const char c : text) add(c);
}

void FixedText::add(char c) {
  // Once full, the buffer stays full, so the result is a prefix of the whole text, never one with
  // a gap.
  if (size_ < capacity_) data_[size_++] = c;
  else cut_ = true;
}

void FixedText::add_json_string(std::string_view text) {
  add('"');
  add_json_inner(text);
  add('"');
}

void FixedText::add_json_inner(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      add('\\');
      add(c);
    } else if (u < 0x20) {
      add("\\u00");
      add(hex_digits[u >> 4]);
      add(hex_digits[u & 15]);
    } else {
      add(c);
    }
  }
}

void FixedText::add_hex(std::uintptr_t value) {
  char digits[2 * sizeof value];
  std::size_t n = 0;
  // Digits come out lowest first and are added in reverse. The do loop runs once even for zero,
  // giving "0x0".
  do {
    digits[n++] = hex_digits[value & 15];
    value >>= 4;
  } while (value != 0);
  add("0x");
  while (n > 0) add(digits[--n]);
}

void FixedText::add_decimal(std::int64_t value) {
  char digits[20];
  std::size_t n = 0;
  // Negated as unsigned, so the smallest value does not overflow.
  auto magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    // For -42 the buffer holds '2' then '4'; the sign is added before they are read backwards.
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) add('-');
  while (n > 0) add(digits[--n]);
}

void add_file_stamp(FixedText& out, std::int64_t seconds) {
  const Civil c = civil(seconds);
  add_year(out, c.year);
  add_two(out, c.month);
  add_two(out, c.day);
  out.add('T');
  add_two(out, c.hour);
  add_two(out, c.minute);
  add_two(out, c.second);
  out.add('Z');
}

void add_rfc3339(FixedText& out, std::int64_t seconds) {
  const Civil c = civil(seconds);
  add_year(out, c.year);
  out.add('-');
  add_two(out, c.month);
  out.add('-');
  add_two(out, c.day);
  out.add('T');
  add_two(out, c.hour);
  out.add(':');
  add_two(out, c.minute);
  out.add(':');
  add_two(out, c.second);
  out.add('Z');
}

void write_report_json(FixedText& out, const CrashFacts& facts) {
  out.add("{\"at\":\"");
  add_rfc3339(out, facts.at);
  out.add('"');
  text_member(out, "kind", facts.kind);
  text_member(out, "version", facts.version);
  text_member(out, "os", facts.os);
  text_member(out, "build_id", facts.build_id);
  if (facts.has_signal) {
    member(out, "signal");
    out.add_decimal(facts.signal);
  }
  text_member(out, "signal_name", facts.signal_name);
  // The flag decides, not the value, because zero can be real: a write through a null pointer has
  // address 0. Hex values are quoted since JSON numbers have no hexadecimal form.
  if (facts.has_exception_status) {
    member(out, "exception_code");
    out.add('"');
    out.add_hex(facts.exception_status);
    out.add('"');
  }
  if (facts.has_address) {
    member(out, "address");
    out.add('"');
    out.add_hex(facts.address);
    out.add('"');
  }
  text_member(out, "dump", facts.dump);
  member(out, "stack");
  out.add('[');
  for (std::size_t i = 0; i < facts.frame_count; ++i) {
    const Frame& frame = facts.frames[i];
    if (i > 0) out.add(',');
    out.add('"');
    // The comparison keeps the unsigned subtraction from wrapping. Address 0x140001a2b in
    // "app.exe" loaded at 0x140000000 is written as "app.exe+0x1a2b", which stays the same
    // wherever the module is loaded.
    if (frame.module != nullptr && frame.address >= frame.module_base) {
      out.add_json_inner(frame.module);
      out.add('+');
      out.add_hex(frame.address - frame.module_base);
    } else {
      out.add_hex(frame.address);
    }
    out.add('"');
  }
  out.add("]}\n");
}

}  // namespace quorvane::insight::crash
