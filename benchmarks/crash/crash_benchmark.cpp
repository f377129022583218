// crash_benchmark [FOLDER]: the size of one report of a real null write, the CPU time of
// formatting a report with a full stack, and the CPU time a crashing child spends beyond one that
// ends normally (the handler's own cost), over many children.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "insight/crash/handler.hpp"
#include "insight/crash/report_folder.hpp"
#include "insight/crash/report_text.hpp"
#include "insight/crash/test_crash.hpp"

namespace crash = quorvane::insight::crash;
namespace fs = std::filesystem;

namespace {

constexpr int children = 200;
constexpr int formats = 200'000;

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The children's CPU time, each installing the handlers into `folder` and then crashing or not.
double children_cpu(const fs::path& folder, bool crashing) {
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  for (int i = 0; i < children; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Its own folder: a report name holds the second, and a hundred crashes fit in one second.
      (void)crash::install_crash_handler(folder / std::to_string(i), "1.2.3");
      std::freopen("/dev/null", "w", stderr);
      if (crashing) crash::crash_on_demand("null-write");
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  getrusage(RUSAGE_CHILDREN, &after);
  return cpu_seconds(after) - cpu_seconds(before);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "quorvane-crash-benchmark";
  fs::remove_all(folder);

  crash::Frame frames[65];
  for (int i = 0; i < 65; ++i) frames[i] = {0x55d0c0a00000u + 0x1000u * i, "quorvane", 0x55d0c0a00000u};
  crash::CrashFacts facts;
  facts.at = 1798952741;
  facts.version = "1.2.3";
  facts.os = "Linux 6.1.0-18-amd64 x86_64";
  facts.build_id = "09705969618c1957746e882611158e4f7a8bfb7c";
  facts.has_signal = true;
  facts.signal = 11;
  facts.signal_name = "SIGSEGV";
  facts.has_address = true;
  facts.frames = frames;
  facts.frame_count = 65;
  static char buffer[16 * 1024];
  std::size_t size = 0;
  const std::clock_t start = std::clock();
  for (int i = 0; i < formats; ++i) {
    crash::FixedText text(buffer, sizeof buffer);
    facts.at += 1;
    crash::write_report_json(text, facts);
    size = text.view().size();
  }
  const double format_us = 1e6 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / formats;
  std::printf("format: %.2f us CPU per report of 65 frames (%zu bytes)\n", format_us, size);

  const double plain = children_cpu(folder / "plain", false);
  const double crashed = children_cpu(folder / "crashed", true);
  std::size_t count = 0;
  std::uintmax_t bytes = 0;
  for (int i = 0; i < children; ++i) {
    for (const auto& report : crash::list_reports(folder / "crashed" / std::to_string(i))) {
      ++count;
      bytes += fs::file_size(report);
    }
  }
  std::printf("real null write: %zu reports of %d crashes, %.0f bytes each on average\n", count, children,
              count == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(count));
  std::printf("handler: %.3f ms CPU per crash (%.3f ms crashing child, %.3f ms plain child)\n",
              1e3 * (crashed - plain) / children, 1e3 * crashed / children, 1e3 * plain / children);
  fs::remove_all(folder);
}
