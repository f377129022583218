#pragma once
// Latency figures shared by the two benchmark programs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using BenchClock = std::chrono::steady_clock;

inline double ms_since(BenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

inline void print_latency(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * samples.size()))]; };
  std::printf("%-44s median %7.3f ms  p99 %7.3f ms  (%zu samples)\n", what, at(0.5), at(0.99), samples.size());
}
