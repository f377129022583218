/*
 * Derives the logs and metrics addresses from one endpoint; they differ only in target.
 */
#include "insight/health/destination.hpp"

namespace quorvane::health {

std::expected<Destination, std::string> destination_of(std::string_view endpoint) {
  auto base = parse_url(endpoint);
  if (!base) return std::unexpected(base.error());
  if (base->target.find('?') != std::string::npos) return std::unexpected("the address carries a query");
  // Trailing slashes go before the signal's path is joined, so "/otlp/" and "/otlp" give the same
  // result.
  std::string path = base->target;
  while (!path.empty() && path.back() == '/') path.pop_back();
  Destination out{*base, *base};
  out.logs.target = path + "/" + std::string(signal_path(Signal::logs));
  out.metrics.target = path + "/" + std::string(signal_path(Signal::metrics));
  return out;
}

}  // namespace quorvane::health
