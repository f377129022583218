#include "update/client/platform.hpp"

#include "config/build_settings.hpp"
#include "config/bundle_record.hpp"
#include "update/client/build_platform.hpp"

namespace quorvane::update {

std::vector<std::string> Platform::keys() const {
  std::vector<std::string> keys;
  const std::string prefix = channel.empty() ? std::string() : channel + '-';
  if (bundle_type_known()) keys.push_back(prefix + target + '-' + arch + '-' + bundle_type);
  keys.push_back(prefix + target + '-' + arch);
  return keys;
}

std::string known_bundle_type(std::string_view recorded) {
  for (const std::string_view kind : {"deb", "rpm", "appimage", "msi", "nsis", "app"}) {
    if (recorded == kind) return std::string(kind);
  }
  return "unknown";
}

const Platform& this_platform() {
  static const Platform platform{build_platform::target, build_platform::arch,
                                 known_bundle_type(config::recorded_bundle_type()),
                                 config::build_settings::developer ? "developer" : ""};
  return platform;
}

}  // namespace quorvane::update
