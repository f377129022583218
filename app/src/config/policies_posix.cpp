#include <fstream>
#include <sstream>

#include "config/build_settings.hpp"
#include "config/policies.hpp"

namespace quorvane::config {

PolicyReading load_policies(const EndpointHosts& hosts) {
  const std::string path = build_settings::policy_file;
  std::ifstream file(path, std::ios::binary);
  // No file is the usual case: nothing is managed.
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  std::vector<std::string> ignored;
  auto values = read_policy_document(text.str(), ignored);
  if (!values) return PolicyReading{.policies = {}, .ignored = {"policies in " + path + " ignored: " + values.error()}};
  auto reading = parse_policies(*values, hosts);
  reading.ignored.insert(reading.ignored.begin(), ignored.begin(), ignored.end());
  return reading;
}

}  // namespace quorvane::config
