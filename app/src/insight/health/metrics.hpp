#pragma once
// The counts and levels a till reports about itself, kept in one registry that any thread may
// touch with one call where the thing happens. The health reporter reads a snapshot of it; with
// health reports off nothing reads it, and a count costs a lock and a map lookup.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::health {

// One series: a metric's name and its one attribute (key and value, both empty for none).
struct Series {
  std::string name;
  std::string key;
  std::string value;
  auto operator<=>(const Series&) const = default;
};

struct Reading {
  Series series;
  std::int64_t value = 0;
};

struct MetricsSnapshot {
  std::vector<Reading> counters;  // monotonic totals since the program started
  std::vector<Reading> levels;    // values as they are now
};

class Metrics {
 public:
  // Adds `by` to the counter of `name` with the attribute `key`=`value`.
  void count(std::string_view name, std::string_view key = {}, std::string_view value = {}, std::int64_t by = 1);
  // Sets the level of `name` (a gauge).
  void set_level(std::string_view name, std::int64_t level, std::string_view key = {}, std::string_view value = {});
  // A level read afresh at each snapshot: the readings it gives replace every level of its name.
  using LevelSource = std::function<std::vector<Reading>()>;
  void watch_level(std::string_view name, LevelSource source);

  MetricsSnapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::map<Series, std::int64_t> counters_;
  std::map<Series, std::int64_t> levels_;
  std::map<std::string, LevelSource, std::less<>> sources_;
};

// The program's one registry.
Metrics& metrics();

// A note for the health reports' log (an update hand-off, a policy value left out), from anywhere
// in the program. Kept only while health reports are on, and on disk before the call returns, so a
// note written just before the process ends still goes out at the next start.
struct Note {
  std::string event;     // "update.hand_off"
  int severity = 9;      // OpenTelemetry severity number (9 info, 13 warning, 17 error, 21 fatal)
  std::string body;      // one English sentence
  std::vector<std::pair<std::string, std::string>> attributes;
  bool urgent = false;   // worth a report at once rather than at the next one
};

using NoteSink = std::function<void(const Note&)>;
void note(const Note& note);
// The health reporter installs its sink; nothing else does.
void set_note_sink(NoteSink sink);

}  // namespace quorvane::health
