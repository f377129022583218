// Median cost of one access check, per kind of call: each round times a batch of calls, and the
// median of the rounds' per-call times is printed, as processor time (steady on a busy machine)
// and as wall time.
#include <algorithm>
#include <chrono>
#include <ctime>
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

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

struct Figures {
  double cpu_ns;
  double wall_ns;
};

Figures measure(const Rules& rules, const Case& c, int rounds, int batch) {
  std::vector<double> cpu, wall;
  for (int r = 0; r < rounds; ++r) {
    const auto wall_start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    for (int i = 0; i < batch; ++i) {
      const auto result = check(rules, c.command, "main", "main", c.origin);
      sink = sink + (result ? result->size() : 0);
    }
    const std::clock_t cpu_end = std::clock();
    const auto wall_end = std::chrono::steady_clock::now();
    cpu.push_back(1e9 * static_cast<double>(cpu_end - cpu_start) / CLOCKS_PER_SEC / batch);
    wall.push_back(std::chrono::duration<double, std::nano>(wall_end - wall_start).count() / batch);
  }
  return {median(cpu), median(wall)};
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
  std::printf("%d rounds of %d calls each; median ns per check\n%-48s %8s %8s\n", rounds, batch, "", "cpu",
              "wall");
  for (const auto& c : cases) {
    const auto f = measure(*rules, c, rounds, batch);
    std::printf("%-48s %8.1f %8.1f\n", c.what, f.cpu_ns, f.wall_ns);
  }
  return 0;
}
