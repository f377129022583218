#pragma once
// Who a report comes from, without saying which till: the program, its version, the machine's
// kind, and an instance id that no collector can turn back into the install id.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "insight/health/otlp_json.hpp"

namespace quorvane::health {

// A UUID-shaped text from SHA-256 of the install id and the collector's host: stable for one
// installation and one endpoint, different for another vendor endpoint, never the id itself.
std::string instance_id(const std::array<std::uint8_t, 16>& install_id, std::string_view endpoint_host);

Resource make_resource(std::string_view version, std::string instance);

}  // namespace quorvane::health
