#include "insight/health/sender.hpp"

#include "config/config.hpp"
#include "update/client/platform.hpp"
#include "update/client/proxy.hpp"

namespace quorvane::health {

SendOutcome outcome_of(const std::expected<update::http::Reply, update::http::Failure>& reply) {
  if (!reply) return {SendResult::retry, reply.error().message};
  const int status = reply->status;
  if (status >= 200 && status < 300) return {SendResult::sent, {}};
  const std::string detail = "HTTP " + std::to_string(status);
  if (status == 429 || status == 502 || status == 503 || status == 504) return {SendResult::retry, detail};
  return {SendResult::refused, detail};
}

Sender https_sender(std::string version) {
  const update::http::Options options{"quorvane/" + version, false, false, std::string(config::test_ca_file())};
  return [options](const Url& url, const std::string& body) {
    auto proxy = update::proxy_for(url, update::environment_variable);
    return outcome_of(update::http::post({url, "application/json", body, std::move(proxy)}, options));
  };
}

}  // namespace quorvane::health
