#include "insight/crash/test_crash.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/log.hpp"
#include "config/build_settings.hpp"

namespace quorvane::insight::crash {

// Not inlined, so a symbolised report names it; not checked by a sanitizer, which would end the
// process itself before the fault.
[[gnu::noinline, gnu::no_sanitize("undefined")]] void write_through_null() {
  // Both volatile: the compiler can neither see that the pointer is null nor drop the store.
  volatile int* volatile target = nullptr;
  *target = 42;
}

void crash_on_demand(std::string_view how) {
  log::error("crash", "test crash: " + std::string(how));
  log::flush();
  if (how == "null-write") write_through_null();
  if (how == "abort") std::abort();
  if (how == "throw") throw std::runtime_error("a test exception nobody catches");
}

void apply_test_crash() {
  if constexpr (!config::build_settings::test_faults) return;
  if (const char* how = std::getenv("QUORVANE_TEST_CRASH"); how != nullptr && *how != '\0') crash_on_demand(how);
}

}  // namespace quorvane::insight::crash
