#include "update/client/platform.hpp"

#include "config/bundle_record.hpp"
#include "update/client/build_platform.hpp"

namespace quorvane::update {

std::vector<std::string> Platform::keys() const {
  std::vector<std::string> keys;
  if (bundle_type_known()) keys.push_back(target + '-' + arch + '-' + bundle_type);
  keys.push_back(target + '-' + arch);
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
                                 known_bundle_type(config::recorded_bundle_type())};
  return platform;
}

}  // namespace quorvane::update
