// The page address reader of the access check: what it reads must be stable and well-formed, and
// the check admits the printing commands only for https pages of the app host and the vendor's
// subdomains (the invariants the random-mutation test checks as well).
#include "url_invariants.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::access;
  static const Rules rules = *built_in_rules(testing::app_host, testing::vendor);
  testing::check_invariants(rules, std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
