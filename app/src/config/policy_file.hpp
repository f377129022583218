#pragma once
// The policy file of a Linux machine, by path so that tests can name one of their own.
#include <string>

#include "config/policies.hpp"

namespace quorvane::config {

// No file is no policy; a file that exists but cannot be read is unreadable_policies.
PolicyReading read_policy_file(const std::string& path, const EndpointHosts& hosts);

}  // namespace quorvane::config
