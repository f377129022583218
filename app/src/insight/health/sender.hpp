#pragma once
// Sending one report to the collector over HTTPS with the update client's HTTP client (TLS
// verified; test builds also trust their own certificate authority), and what its answer means:
// 2xx taken; 429, 502, 503, 504 and no answer at all tried again later; any other answer refused
// for good, as the protocol asks of exporters.
#include <expected>
#include <string>

#include "insight/health/reporter.hpp"
#include "update/client/http.hpp"

namespace quorvane::health {

SendOutcome outcome_of(const std::expected<update::http::Reply, update::http::Failure>& reply);

Sender https_sender(std::string version);

}  // namespace quorvane::health
