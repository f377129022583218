// Median cost of one access check, per kind of call: each round times a batch of calls, and the
// median of the rounds' per-call times is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "access/access.hpp"

namespace {

using namespace quorvane::access;

struct Case {
  const char* what;
  const char* command;
  Origin origin;
};

volatile std::size_t sink;

double median_ns(const Rules& rules, const Case& c, int rounds, int batch) {
  std::vector<double> per_call;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i) {
      const auto result = check(rules, c.command, "main", "main", c.origin);
      sink = sink + (result ? result->size() : 0);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    per_call.push_back(std::chrono::duration<double, std::nano>(elapsed).count() / batch);
  }
  std::nth_element(per_call.begin(), per_call.begin() + rounds / 2, per_call.end());
  return per_call[rounds / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 101;
  const int batch = argc > 2 ? std::atoi(argv[2]) : 20000;
  const auto rules = built_in_rules("pos.quorvane.app", "quorvane.app");
  if (!rules) return 1;
  const Case cases[] = {
      {"admitted: print_raw from https app host", "print_raw", RemoteOrigin{"https://pos.quorvane.app/sales/1042?till=3"}},
      {"refused:  print_raw from http app host", "print_raw", RemoteOrigin{"http://pos.quorvane.app/sales/1042?till=3"}},
      {"refused:  print_raw from another domain", "print_raw", RemoteOrigin{"https://pos.quorvane.app.evil.test/"}},
      {"refused:  plugin:updater|check from app host", "plugin:updater|check", RemoteOrigin{"https://pos.quorvane.app/"}},
      {"admitted: plugin:window|title from local page", "plugin:window|title", LocalOrigin{}},
  };
  std::printf("%d rounds of %d calls each; median ns per check\n", rounds, batch);
  for (const auto& c : cases) std::printf("%-48s %8.1f\n", c.what, median_ns(*rules, c, rounds, batch));
  return 0;
}
