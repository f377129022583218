// crash_probe FOLDER HOW: installs the crash handlers writing into FOLDER, then crashes as HOW says.
#include <cstdio>

#include "insight/crash/handler.hpp"
#include "insight/crash/test_crash.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (auto installed = quorvane::insight::crash::install_crash_handler(argv[1], "9.8.7"); !installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 1;
  }
  quorvane::insight::crash::crash_on_demand(argv[2]);
  return 0;  // not a crash this target knows
}
