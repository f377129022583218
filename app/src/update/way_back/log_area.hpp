#pragma once
// The way back writes its lines under the update's own area, so a reader finds an update and its
// taking back in one place.
#include <string_view>

namespace quorvane::update {

inline constexpr std::string_view log_area = "update";

}  // namespace quorvane::update
