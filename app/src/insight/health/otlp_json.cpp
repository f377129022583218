/*
 * Turns log records and metric readings into the nested JSON of an OTLP request: resource, then
 * scope, then the records or metrics. Both encoders share the helpers for attributes, resource and
 * scope, and work only on what they are passed. For metrics the catalogue decides what goes out
 * and in which order; the snapshot only supplies the points.
 */
#include "insight/health/otlp_json.hpp"

#include <map>

#include "insight/health/catalogue.hpp"

namespace quorvane::health {
namespace {

using nlohmann::json;

constexpr std::string_view scope_name = "quorvane";
// AGGREGATION_TEMPORALITY_CUMULATIVE in the protocol's enum.
constexpr int cumulative = 2;

// Wraps the value in an object whose one member names its type. The integer 5 becomes
// {"intValue":"5"}, a string because many JSON readers hold numbers as doubles and lose digits
// above 2^53.
json any_value(const AttributeValue& value) {
  return std::visit(
      [](const auto& v) -> json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) return {{"stringValue", v}};
        if constexpr (std::is_same_v<V, std::int64_t>) return {{"intValue", std::to_string(v)}};
        if constexpr (std::is_same_v<V, double>) return {{"doubleValue", v}};
        if constexpr (std::is_same_v<V, bool>) return {{"boolValue", v}};
      },
      value);
}

json key_values(const std::vector<Attribute>& attributes) {
  // Starts as an array so that no attributes encode as [] and not as null.
  json out = json::array();
  for (const auto& a : attributes) out.push_back({{"key", a.key}, {"value", any_value(a.value)}});
  return out;
}

json resource_json(const Resource& resource) { return {{"attributes", key_values(resource.attributes)}}; }

json scope_json(const Resource& resource) { return {{"name", scope_name}, {"version", resource.scope_version}}; }

// Counters pass `with_start` because a cumulative total means little without the moment it began;
// levels describe only the present. A series with an empty key gets no attributes member.
json int_point(const Reading& reading, const MetricsMoment& moment, bool with_start) {
  json point = {{"timeUnixNano", std::to_string(moment.now_ns)}, {"asInt", std::to_string(reading.value)}};
  if (with_start) point["startTimeUnixNano"] = std::to_string(moment.start_ns);
  if (!reading.series.key.empty()) point["attributes"] = key_values({{reading.series.key, reading.series.value}});
  return point;
}

}  // namespace

// Tested from the highest down, so numbers in between take the name of the step below: 14 is
// "WARN", 20 is "ERROR", and anything under 13 is "INFO".
std::string_view severity_text(int severity_number) {
  if (severity_number >= severity::fatal) return "FATAL";
  if (severity_number >= severity::error) return "ERROR";
  if (severity_number >= severity::warning) return "WARN";
  return "INFO";
}

json encode_logs(const Resource& resource, std::span<const LogRecord> records) {
  json log_records = json::array();
  for (const auto& r : records) {
    json record = {{"timeUnixNano", std::to_string(r.time_ns)},
                   {"observedTimeUnixNano", std::to_string(r.observed_ns)},
                   {"severityNumber", r.severity},
                   {"severityText", severity_text(r.severity)},
                   {"body", {{"stringValue", r.body}}}};
    if (!r.attributes.empty()) record["attributes"] = key_values(r.attributes);
    log_records.push_back(std::move(record));
  }
  return {{"resourceLogs",
           json::array({{{"resource", resource_json(resource)},
                         {"scopeLogs", json::array({{{"scope", scope_json(resource)}, {"logRecords", log_records}}})}}})}};
}

json encode_metrics(const Resource& resource, const MetricsSnapshot& snapshot, const MetricsMoment& moment) {
  // A new entry starts as a null value, which push_back turns into an array. The keys are views
  // into the snapshot's strings, so the snapshot must outlive this map.
  std::map<std::string_view, json> points;  // by metric name, in the catalogue's order below
  for (const auto& r : snapshot.counters) points[r.series.name].push_back(int_point(r, moment, true));
  for (const auto& r : snapshot.levels) points[r.series.name].push_back(int_point(r, moment, false));

  json metrics = json::array();
  // A reading whose name is not in the catalogue is left out of the report without a word.
  for (const auto& entry : metric_catalogue()) {
    json metric = {{"name", entry.name}, {"description", entry.description}, {"unit", entry.unit}};
    // Computed from the two times and not looked up, so it is present even when the snapshot is
    // empty. A start 90,000,000,000 ns before now gives 90.0 seconds.
    if (entry.name == metric::uptime) {
      const double seconds = static_cast<double>(moment.now_ns - moment.start_ns) / 1e9;
      metric["gauge"] = {{"dataPoints", json::array({{{"timeUnixNano", std::to_string(moment.now_ns)},
                                                       {"asDouble", seconds}}})}};
    } else {
      const auto found = points.find(entry.name);
      // A metric without readings is omitted, not sent as zero.
      if (found == points.end()) continue;
      if (entry.kind == MetricKind::sum) {
        // The totals run from the program's start and are not reset by a report, so a report that
        // gets lost leaves no gap in the next total.
        metric["sum"] = {{"dataPoints", found->second}, {"aggregationTemporality", cumulative}, {"isMonotonic", true}};
      } else {
        metric["gauge"] = {{"dataPoints", found->second}};
      }
    }
    metrics.push_back(std::move(metric));
  }
  return {{"resourceMetrics",
           json::array({{{"resource", resource_json(resource)},
                         {"scopeMetrics", json::array({{{"scope", scope_json(resource)}, {"metrics", metrics}}})}}})}};
}

}  // namespace quorvane::health
