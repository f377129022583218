#include <cstdio>
#include <cstdlib>

#include "insight/crash/test_crash_os.hpp"

namespace quorvane::insight::crash {
namespace {

struct Base;
void call_through(Base& base);

struct Base {
  // The constructor calls the pure function before the derived object exists.
  Base() { call_through(*this); }
  virtual ~Base() = default;
  virtual void run() = 0;
};
struct Derived : Base {
  void run() override {}
};
// Through a volatile pointer: seen through, the call would be known to reach a pure function and
// be dropped by the compiler instead of made.
[[gnu::noinline]] void call_through(Base& base) {
  Base* volatile target = &base;
  target->run();
}

}  // namespace

void crash_by_os(std::string_view how) {
  if (how == "invalid-parameter") {
    // The C runtime refuses a null stream through its invalid-parameter handler.
    std::fprintf(static_cast<FILE*>(nullptr), "x");
  }
  if (how == "pure-call") Derived derived;
}

}  // namespace quorvane::insight::crash
