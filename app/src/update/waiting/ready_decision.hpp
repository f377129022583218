#pragma once
// Whether a ready package may still be installed. It was worth installing when it was kept, but
// the running version may have caught up with it since, or a revert may have refused it: a package
// that fails any of these is deleted, never handed off again.
#include <expected>
#include <string>
#include <string_view>

#include "update/way_back/reverted.hpp"
#include "update/client/version.hpp"

namespace quorvane::update {

struct ReadyFacts {
  std::string_view ready_version;  // as the ready package names itself
  const Version& running_version;
  const RevertRecord& reverts;
  std::string_view package_sha256;
  // The signature check of the kept bytes, with the version they were signed as.
  const std::expected<void, std::string>& verified;
};

enum class ReadyVerdict { install, unreadable_version, not_newer, version_taken_back, package_taken_back, not_verified };

struct ReadyDecision {
  ReadyVerdict verdict;
  std::string why;  // for the log, empty for install
};

ReadyDecision decide_ready(const ReadyFacts& facts);

}  // namespace quorvane::update
