/*
 * Keeps each waiting report as one file whose name carries its order and its signal, so the folder
 * itself is the whole state and a restart picks up where the last run ended. Both adding and
 * reading start from a fresh listing sorted by sequence number: adding evicts from the front and
 * writes at the back, reading takes the front. A report stays on disk until the caller removes it,
 * so one whose send was cut short is offered again.
 */
#include "insight/health/disk_queue.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "common/files.hpp"

namespace quorvane::health {
namespace {

constexpr std::string_view logs_suffix = "-logs.json";
constexpr std::string_view metrics_suffix = "-metrics.json";

// Sequence 42 with metrics gives "0000000000000042-metrics.json". The buffer has room for the 20
// digits of the largest 64-bit number, which the padding to 16 does not cut.
std::string queue_file_name(std::uint64_t sequence, Signal signal) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%016llu", static_cast<unsigned long long>(sequence));
  return std::string(digits) + std::string(signal == Signal::logs ? logs_suffix : metrics_suffix);
}

}  // namespace

std::string_view signal_path(Signal signal) { return signal == Signal::logs ? "v1/logs" : "v1/metrics"; }

DiskQueue::DiskQueue(std::filesystem::path folder, std::uintmax_t limit) : folder_(std::move(folder)), limit_(limit) {}

// A folder that is missing or cannot be read gives an empty list, not an error.
std::vector<DiskQueue::Entry> DiskQueue::entries() const {
  std::vector<Entry> out;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    Signal signal;
    std::string_view rest(name);
    if (rest.ends_with(logs_suffix)) {
      signal = Signal::logs;
      rest.remove_suffix(logs_suffix.size());
    } else if (rest.ends_with(metrics_suffix)) {
      signal = Signal::metrics;
      rest.remove_suffix(metrics_suffix.size());
    } else {
      continue;  // a write cut short leaves its ".new" file, which is no report
    }
    std::uint64_t sequence = 0;
    const auto [last, failed] = std::from_chars(rest.data(), rest.data() + rest.size(), sequence);
    // The whole stem must be a number: "12x-logs.json" and "-logs.json" are passed over, so they
    // neither count towards the limit nor get deleted.
    if (failed != std::errc{} || last != rest.data() + rest.size()) continue;
    std::error_code size_error;
    const auto bytes = it->file_size(size_error);
    out.push_back({sequence, it->path(), signal, size_error ? 0 : bytes});
  }
  // Directory iteration has no promised order, and the callers rely on the front being the oldest
  // and the back the newest.
  std::ranges::sort(out, {}, &Entry::sequence);
  return out;
}

std::expected<std::size_t, std::string> DiskQueue::push(Signal signal, std::string_view body) {
  // Checked before anything is evicted, since even an empty queue could not take this body.
  if (body.size() > limit_) return 1;
  auto kept = entries();
  std::uintmax_t total = 0;
  for (const auto& e : kept) total += e.bytes;
  std::size_t dropped = 0;
  std::error_code error;
  auto oldest = kept.begin();
  // With a limit of 1000, files of 400 and 500 and a body of 300, the total of 1200 is too much;
  // dropping the 400 leaves 800, and the result is 1.
  while (oldest != kept.end() && total + body.size() > limit_) {
    std::filesystem::remove(oldest->file, error);
    total -= oldest->bytes;
    ++dropped;
    ++oldest;
  }
  // `kept` still lists the files just evicted, so their numbers are not given out again here. A
  // report being sent may be among them, and its later removal by path must not hit the new file.
  const std::uint64_t sequence = kept.empty() ? 1 : kept.back().sequence + 1;
  if (auto written = write_file_atomically(folder_ / queue_file_name(sequence, signal), body); !written)
    return std::unexpected(written.error());
  return dropped;
}

std::optional<QueuedReport> DiskQueue::oldest() const {
  for (const auto& e : entries()) {
    if (auto body = read_small_file(e.file, limit_)) return QueuedReport{e.file, e.signal, std::move(*body)};
    // Unreadable: it would block every report behind it.
    std::error_code error;
    std::filesystem::remove(e.file, error);
  }
  return std::nullopt;
}

// The file may already be gone, evicted by a push during the send, so the error is ignored.
void DiskQueue::remove(const QueuedReport& report) {
  std::error_code error;
  std::filesystem::remove(report.file, error);
}

std::size_t DiskQueue::size() const { return entries().size(); }

std::uintmax_t DiskQueue::bytes() const {
  std::uintmax_t total = 0;
  for (const auto& e : entries()) total += e.bytes;
  return total;
}

}  // namespace quorvane::health
