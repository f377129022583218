#include "common/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/end_process.hpp"
#include "common/log.hpp"

namespace quorvane {
namespace {

void report(std::string_view message) {
  log::error("fatal", message);
#ifdef _WIN32
  // The log writes the standard error stream itself only on Linux.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
#endif
  std::fflush(nullptr);
}

}  // namespace

void fatal(std::string_view message) {
  report(message);
  std::abort();
}

void exit_with(int code, std::string_view message) {
  report(message);
  end_process(code);
}

}  // namespace quorvane
