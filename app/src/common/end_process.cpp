#include "common/end_process.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/log.hpp"

namespace quorvane {

void end_process(int code) {
  log::flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace quorvane
