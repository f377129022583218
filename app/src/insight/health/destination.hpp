#pragma once
// Where the collector takes each signal: the HealthEndpoint policy's address is the base, as an
// OpenTelemetry exporter's endpoint is, and "/v1/logs" or "/v1/metrics" goes after its path.
#include <expected>
#include <string>
#include <string_view>

#include "common/http_url.hpp"
#include "insight/health/disk_queue.hpp"

namespace quorvane::health {

struct Destination {
  Url logs;
  Url metrics;
  const Url& of(Signal signal) const { return signal == Signal::logs ? logs : metrics; }
  const std::string& host() const { return logs.host; }
};

std::expected<Destination, std::string> destination_of(std::string_view endpoint);

}  // namespace quorvane::health
