#pragma once
// The crashes only one target knows, for crash_on_demand.
#include <string_view>

namespace quorvane::insight::crash {

void crash_by_os(std::string_view how);

}  // namespace quorvane::insight::crash
