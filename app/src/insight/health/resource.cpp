#include "insight/health/resource.hpp"

#include <vector>

#include "common/hex.hpp"
#include "common/sha256.hpp"

namespace quorvane::health {

std::string instance_id(const std::array<std::uint8_t, 16>& install_id, std::string_view endpoint_host) {
  std::vector<std::uint8_t> input(install_id.begin(), install_id.end());
  input.insert(input.end(), endpoint_host.begin(), endpoint_host.end());
  const std::string digest = sha256_hex(input);
  // A version 8 (custom) UUID: its variant and version bits say it is not a random one.
  std::string hex = digest.substr(0, 32);
  hex[12] = '8';
  hex[16] = "89ab"[(hex[16] >= 'a' ? hex[16] - 'a' + 10 : hex[16] - '0') & 3];
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20, 12);
}

Resource make_resource(std::string_view version, std::string instance) {
  return {{{"service.name", std::string("quorvane")},
           {"service.version", std::string(version)},
           {"service.instance.id", std::move(instance)},
           {"host.arch", std::string("amd64")},
           {"os.type", std::string(QUORVANE_HEALTH_OS_TYPE)}},
          std::string(version)};
}

}  // namespace quorvane::health
