// printing_bench raw QUEUE FILE COUNT JOBS_DIR   print_raw of FILE's text COUNT times, each until its
//                                                job has arrived in JOBS_DIR; prints seconds per job
// printing_bench decode FILE COUNT               decodes FILE's Base64 COUNT times in process;
//                                                prints seconds per decode
// printing_bench job QUEUE FILE COUNT JOBS_DIR   print_job (kind raw) of FILE's Base64 text COUNT
//                                                times, each until its job has arrived; seconds per job
// printing_bench status COUNT                    printer_status of every queue COUNT times; prints
//                                                the median seconds and the number of queues
// printing_bench device QUEUE COUNT              device_status (escpos) of QUEUE COUNT times; prints
//                                                the median, 99th percentile and largest seconds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/base64.hpp"
#include "printing/commands.hpp"
#include "printing/text_rules.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(fs::file_size(path), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

std::size_t count_jobs(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".bin";
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvane::printing;
  namespace shell = quorvane::shell;
  const std::string mode = argc > 1 ? argv[1] : "";
  const ResourceDirectory none = [] { return std::expected<fs::path, std::string>(std::unexpected("unused")); };
  // Submits `arguments` COUNT times, each until its job has arrived in `jobs`; seconds per job.
  const auto time_jobs = [&](const char* command, const nlohmann::json& arguments, int count,
                             const fs::path& jobs) -> double {
    double total = 0;
    for (int i = 0; i < count; ++i) {
      const std::size_t before = count_jobs(jobs);
      const auto start = Clock::now();
      const shell::CommandCall call{command, arguments};
      const auto answer = call.name == "print_job" ? print_job_call(call, none) : print_raw_call(call);
      if (!answer) {
        std::fprintf(stderr, "%s failed: %s\n", command, answer.error().c_str());
        return -1;
      }
      while (count_jobs(jobs) == before) {
        if (Clock::now() - start > std::chrono::seconds(30)) {
          std::fprintf(stderr, "no job arrived in %s\n", jobs.c_str());
          return -1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    return total / count;
  };
  if (mode == "raw" && argc == 6) {
    const double seconds = time_jobs("print_raw", {{"printer", argv[2]}, {"data", read(argv[3])}}, std::stoi(argv[4]), argv[5]);
    if (seconds < 0) return 1;
    std::printf("%.6f\n", seconds);
    return 0;
  }
  if (mode == "job" && argc == 6) {
    const double seconds = time_jobs("print_job", {{"printer", argv[2]}, {"data", read(argv[3])}, {"kind", "raw"}},
                                     std::stoi(argv[4]), argv[5]);
    if (seconds < 0) return 1;
    std::printf("%.6f\n", seconds);
    return 0;
  }
  if (mode == "status" && argc == 3) {
    const int count = std::stoi(argv[2]);
    std::vector<double> times;
    std::size_t queues = 0;
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      const auto answer = printer_status_call({"printer_status", nlohmann::json::object()});
      times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      if (!answer) {
        std::fprintf(stderr, "printer_status failed: %s\n", answer.error().c_str());
        return 1;
      }
      queues = answer->size();
    }
    std::sort(times.begin(), times.end());
    std::printf("%.6f %zu\n", times[times.size() / 2], queues);
    return 0;
  }
  if (mode == "device" && argc == 4) {
    const int count = std::stoi(argv[3]);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      const auto answer = device_status_call({"device_status", nlohmann::json{{"printer", argv[2]}, {"protocol", "escpos"}}});
      times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      if (!answer) {
        std::fprintf(stderr, "device_status failed: %s\n", answer.error().c_str());
        return 1;
      }
    }
    std::sort(times.begin(), times.end());
    const std::size_t p99 = std::min(times.size() - 1, (times.size() * 99 + 99) / 100 - 1);
    std::printf("%.6f %.6f %.6f\n", times[times.size() / 2], times[p99], times.back());
    return 0;
  }
  if (mode == "decode" && argc == 4) {
    const std::string text = read(argv[2]);
    const int count = std::stoi(argv[3]);
    double best = 1e9;
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      const auto decoded = quorvane::decode_base64(trim_white_space(text));
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
      if (!decoded) return 1;
      bytes = decoded->size();
    }
    std::printf("%.6f %zu\n", best, bytes);
    return 0;
  }
  std::fprintf(stderr, "usage: see the top of printing_bench.cpp\n");
  return 2;
}
