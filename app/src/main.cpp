#include <cstdio>

#include "context.hpp"

int main() {
  auto context = quorvane::create_context();
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 101;
  }
  return 0;
}
