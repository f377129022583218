#pragma once
// OpenTelemetry's protocol in its JSON encoding (OTLP/HTTP JSON): the bodies of POST …/v1/logs and
// POST …/v1/metrics. Member names in lowerCamelCase, enums as integers, 64-bit integers and
// nanosecond timestamps as decimal strings, as the protocol's JSON mapping asks.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "insight/health/metrics.hpp"

namespace quorvane::health {

using AttributeValue = std::variant<std::string, std::int64_t, double, bool>;

struct Attribute {
  std::string key;
  AttributeValue value;
};

// Who reports: service.name, service.version, host.arch, os.type, service.instance.id.
struct Resource {
  std::vector<Attribute> attributes;
  std::string scope_version;  // the instrumentation scope is the program itself
};

namespace severity {
inline constexpr int info = 9;
inline constexpr int warning = 13;
inline constexpr int error = 17;
inline constexpr int fatal = 21;
}  // namespace severity

struct LogRecord {
  std::int64_t time_ns = 0;           // when it happened, nanoseconds since 1970 (UTC)
  std::int64_t observed_ns = 0;       // when the program learned of it
  int severity = severity::info;
  std::string body;
  std::vector<Attribute> attributes;
};

nlohmann::json encode_logs(const Resource& resource, std::span<const LogRecord> records);

struct MetricsMoment {
  std::int64_t start_ns = 0;  // the program's start: the counters' start time
  std::int64_t now_ns = 0;
};

// Every metric of the catalogue that has a reading, plus the uptime.
nlohmann::json encode_metrics(const Resource& resource, const MetricsSnapshot& snapshot, const MetricsMoment& moment);

std::string_view severity_text(int severity_number);

}  // namespace quorvane::health
