#pragma once
// Reports waiting to be sent, one file each in a folder of the data folder, oldest first. The
// folder never holds more than its limit: the oldest reports go to make room, and are counted.
// One thread at a time (the reporter's, or a note's writer under the reporter's lock).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::health {

inline constexpr std::uintmax_t queue_limit_bytes = 1024 * 1024;

enum class Signal { logs, metrics };
std::string_view signal_path(Signal signal);  // "v1/logs", "v1/metrics"

struct QueuedReport {
  std::filesystem::path file;
  Signal signal = Signal::logs;
  std::string body;
};

class DiskQueue {
 public:
  explicit DiskQueue(std::filesystem::path folder, std::uintmax_t limit = queue_limit_bytes);

  // Keeps `body`; returns how many older reports were dropped to make room. A body larger than the
  // whole limit is dropped itself (counted as one).
  std::expected<std::size_t, std::string> push(Signal signal, std::string_view body);
  std::optional<QueuedReport> oldest() const;
  void remove(const QueuedReport& report);
  std::size_t size() const;
  std::uintmax_t bytes() const;

 private:
  struct Entry {
    std::uint64_t sequence;
    std::filesystem::path file;
    Signal signal;
    std::uintmax_t bytes;
  };
  std::vector<Entry> entries() const;

  std::filesystem::path folder_;
  std::uintmax_t limit_;
};

}  // namespace quorvane::health
