#pragma once
// The facts a bundle holds beyond the data folder's files, read from this machine: the policies
// in force, the printers with their status, the system.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "config/policies.hpp"
#include "insight/diagnostics/bundle.hpp"

namespace quorvane::insight::diagnostics {

// The policies by their store names; absent ones are left out.
nlohmann::json policies_json(const config::Policies& policies);

// The facts of this installation; `journal` is what the caller knows of the journal's counts.
BundleFacts gather_facts(const std::filesystem::path& data_folder, std::string version,
                         const config::Policies& policies, nlohmann::json journal);

// The whole bundle from outside a running program (an administrator's tool): the data folder of
// the built-in configuration, the machine's policies, the spooler. The entries' names.
std::expected<std::vector<std::string>, std::string> write_diagnostics(const std::filesystem::path& file,
                                                                       const config::Config& config);

}  // namespace quorvane::insight::diagnostics
