#include "update/waiting/ready_decision.hpp"

namespace quorvane::update {

ReadyDecision decide_ready(const ReadyFacts& facts) {
  const std::string version(facts.ready_version);
  const auto kept = parse_version(facts.ready_version);
  if (!kept) return {ReadyVerdict::unreadable_version, "its version \"" + version + "\" cannot be read"};
  if (!is_newer(*kept, facts.running_version))
    return {ReadyVerdict::not_newer,
            "version " + version + " is not newer than the running " + facts.running_version.text()};
  if (facts.reverts.refuses(kept->text()))
    return {ReadyVerdict::version_taken_back, "version " + version + " was taken back on this installation"};
  if (facts.reverts.refuses_package(facts.package_sha256))
    return {ReadyVerdict::package_taken_back, "its package was taken back on this installation"};
  if (!facts.verified) return {ReadyVerdict::not_verified, "it fails verification: " + facts.verified.error()};
  return {ReadyVerdict::install, {}};
}

}  // namespace quorvane::update
