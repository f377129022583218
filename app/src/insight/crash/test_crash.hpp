#pragma once
// Crashes on demand for the end-to-end tests of the crash reports. Test builds only: release
// builds ignore the request.
#include <string_view>

namespace quorvane::insight::crash {

// Test builds: QUORVANE_TEST_CRASH="<how>" crashes the process here: "null-write", "abort" or
// "throw" (an exception nobody catches).
void apply_test_crash();

// The crash itself, for test programs of the handlers.
void crash_on_demand(std::string_view how);

}  // namespace quorvane::insight::crash
