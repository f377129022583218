#include "journal/clock_text.hpp"

#include <cstdio>

namespace quorvane::journal {
namespace {

struct Parts {
  int year;
  unsigned month, day;
  long hours, minutes, seconds, millis;
};

Parts parts_of(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};
  return {int(date.year()), unsigned(date.month()), unsigned(date.day()), long(clock.hours().count()),
          long(clock.minutes().count()), long(clock.seconds().count()), long(clock.subseconds().count())};
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  const auto p = parts_of(time);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", p.year, p.month, p.day, p.hours,
                p.minutes, p.seconds, p.millis);
  return text;
}

std::string compact_utc(std::chrono::system_clock::time_point time) {
  const auto p = parts_of(time);
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02ld%02ld%02ldZ", p.year, p.month, p.day, p.hours, p.minutes,
                p.seconds);
  return text;
}

}  // namespace quorvane::journal
