#pragma once
// Every metric the health reports carry: its name, what it counts, its unit and its attribute.
// The places that count use these names; the README lists the same table.
#include <optional>
#include <span>
#include <string_view>

namespace quorvane::health {

namespace metric {
inline constexpr std::string_view uptime = "process.uptime";
inline constexpr std::string_view pages_committed = "quorvane.pages.committed";
inline constexpr std::string_view web_process_ends = "quorvane.web_process.ends";
inline constexpr std::string_view navigation_outcomes = "quorvane.navigation.outcomes";
inline constexpr std::string_view print_jobs = "quorvane.print.jobs";
inline constexpr std::string_view device_status = "quorvane.device.status";
inline constexpr std::string_view journal_pending = "quorvane.journal.pending";
inline constexpr std::string_view update_state = "quorvane.update.state";
inline constexpr std::string_view reports_dropped = "quorvane.health.dropped";
}  // namespace metric

enum class MetricKind {
  sum,    // a monotonic count, cumulative since the program started
  gauge,  // a value as it is at the report's time
};

struct MetricEntry {
  std::string_view name;
  MetricKind kind;
  std::string_view unit;
  std::string_view attribute;  // the key of its one attribute, empty for none
  std::string_view description;
};

std::span<const MetricEntry> metric_catalogue();
std::optional<MetricEntry> find_metric(std::string_view name);

}  // namespace quorvane::health
