#pragma once
// Health reports in a running program: started at start-up when the administrator set both
// HealthEndpoint and HealthReports 1, and nothing at all otherwise.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/policies.hpp"
#include "insight/health/reporter.hpp"

namespace quorvane::health {

// The reporter, started, with the program's notes going to it; nothing when the policies do not
// ask for reports (a HealthReports 1 without an endpoint is logged). `ignored` are the policy
// values left out at this start.
std::shared_ptr<HealthReporter> start_health_reports(const config::Config& config, const config::Policies& policies,
                                                     std::vector<std::string> ignored,
                                                     const std::filesystem::path& data_folder);

}  // namespace quorvane::health
