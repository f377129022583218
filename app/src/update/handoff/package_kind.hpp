#pragma once
// Recognising what a verified update package holds, from its first bytes.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace quorvane::update::handoff {

enum class Target { windows, linux };

#ifdef _WIN32
inline constexpr Target this_target = Target::windows;
#else
inline constexpr Target this_target = Target::linux;
#endif

enum class PackageKind {
  zip,          // extracted; the installer inside is used
  nsis_setup,   // a Windows executable, started as an NSIS setup program
  msi,          // an OLE compound file, installed through msiexec
  debian,       // an ar archive, opened with the desktop's package installer
};

// The kind of a package installable on `target`; a package of any other kind, or of a kind
// that belongs to the other target, fails with "The package is of an unknown kind."
std::expected<PackageKind, std::string> detect_package_kind(std::span<const std::uint8_t> package,
                                                            Target target = this_target);

}  // namespace quorvane::update::handoff
