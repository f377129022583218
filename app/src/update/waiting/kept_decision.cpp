#include "update/waiting/kept_decision.hpp"

namespace quorvane::update {

KeptDecision decide_kept(const KeptFacts& facts) {
  const std::string version(facts.kept_version);
  const auto kept = parse_version(facts.kept_version);
  if (!kept) return {KeptVerdict::unreadable_version, "its version \"" + version + "\" cannot be read"};
  if (!is_newer(*kept, facts.running_version))
    return {KeptVerdict::not_newer,
            "version " + version + " is not newer than the running " + facts.running_version.text()};
  if (facts.reverts.refuses(kept->text()))
    return {KeptVerdict::version_taken_back, "version " + version + " was taken back on this installation"};
  if (facts.reverts.refuses_package(facts.package_sha256))
    return {KeptVerdict::package_taken_back, "its package was taken back on this installation"};
  if (!facts.verified) return {KeptVerdict::not_verified, "it fails verification: " + facts.verified.error()};
  return {KeptVerdict::install, {}};
}

}  // namespace quorvane::update
