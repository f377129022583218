#pragma once
// What this build is, as the update server sees it, and the few facts about the running process
// that the update client needs. The values come from the build; one source file per target.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::update {

struct Platform {
  std::string target;       // "windows", "linux"
  std::string arch;         // "x86_64"
  std::string bundle_type;  // "nsis", "deb", ...; "unknown" when the build recorded nothing known
  // "developer" for a developer build, whose packages sit under keys of their own, so it never
  // takes a shop's package and a shop's program never takes its; empty otherwise.
  std::string channel;

  bool bundle_type_known() const { return bundle_type != "unknown"; }
  // The installer name of address templates: the bundle type, or "unknown".
  const std::string& installer_name() const { return bundle_type; }
  // Platform keys in the order they are looked up in a manifest.
  std::vector<std::string> keys() const;
};

// The platform of this build.
const Platform& this_platform();

// Maps a recorded package kind to one the update client knows, or "unknown".
std::string known_bundle_type(std::string_view recorded);

// The full path of the running executable.
std::expected<std::string, std::string> current_executable_path();

// An environment variable's value; nothing when it is unset.
std::optional<std::string> environment_variable(const char* name);

}  // namespace quorvane::update
