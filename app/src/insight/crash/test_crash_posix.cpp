/*
 * Ignores whatever crash name it is given and simply returns.
 */
#include "insight/crash/test_crash_os.hpp"

namespace quorvane::insight::crash {

void crash_by_os(std::string_view) {}

}  // namespace quorvane::insight::crash
