#pragma once
// The package kind recorded in the executable. The build writes its default kind into a fixed slot
// after a marker; a packaging step that ships the same program in another kind of package rewrites
// the slot in its copy (packaging/windows/record_bundle_type.py), so one compiled program serves
// the setup program and the MSI package alike.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::config {

// Found exactly once in the executable; the kind's slot follows it directly.
inline constexpr std::string_view bundle_record_marker = "quorvane package kind record:";
inline constexpr std::size_t bundle_record_slot_size = 16;

// The kind in the slot, as written there (checked by the update client against the kinds it knows).
std::string recorded_bundle_type();

}  // namespace quorvane::config
