/*
 * Holds the program's counters and levels behind one lock, and passes notes to whichever sink is
 * installed. Both halves copy the callbacks under their lock and call them after releasing it, so
 * a callback may use the registry or the sink itself without deadlock.
 */
#include "insight/health/metrics.hpp"

namespace quorvane::health {

void Metrics::count(std::string_view name, std::string_view key, std::string_view value, std::int64_t by) {
  std::lock_guard lock(mutex_);
  counters_[Series{std::string(name), std::string(key), std::string(value)}] += by;
}

void Metrics::set_level(std::string_view name, std::int64_t level, std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  levels_[Series{std::string(name), std::string(key), std::string(value)}] = level;
}

// A second source for the same name replaces the first.
void Metrics::watch_level(std::string_view name, LevelSource source) {
  std::lock_guard lock(mutex_);
  sources_.insert_or_assign(std::string(name), std::move(source));
}

MetricsSnapshot Metrics::snapshot() const {
  MetricsSnapshot out;
  std::map<std::string, LevelSource, std::less<>> sources;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [series, value] : counters_) out.counters.push_back({series, value});
    // A watched name hides its stored levels even when its source returns no readings.
    for (const auto& [series, value] : levels_)
      if (!sources_.contains(series.name)) out.levels.push_back({series, value});
    sources = sources_;
  }
  // Sources may take locks of their own: they are called outside the registry's.
  for (const auto& [name, source] : sources) {
    for (auto reading : source()) {
      // The registered name wins over whatever the source filled in, so a source need only give
      // attribute and value.
      reading.series.name = name;
      out.levels.push_back(std::move(reading));
    }
  }
  return out;
}

Metrics& metrics() {
  // Built at the first call, so code running during static initialisation can count too.
  static Metrics registry;
  return registry;
}

namespace {

std::mutex sink_mutex;
NoteSink& sink() {
  static NoteSink installed;
  return installed;
}

}  // namespace

void note(const Note& note) {
  // Stays empty while no sink is installed, and the note is then dropped.
  NoteSink current;
  {
    std::lock_guard lock(sink_mutex);
    current = sink();
  }
  if (current) current(note);
}

void set_note_sink(NoteSink sink_function) {
  std::lock_guard lock(sink_mutex);
  sink() = std::move(sink_function);
}

}  // namespace quorvane::health
