// What one health report weighs: its size as sent, and the CPU time this process spends on it, to
// encode it and pass it through the queue on disk, and (given a collector) to send it over HTTPS.
//   health_benchmark FOLDER [COLLECTOR_ENDPOINT]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "insight/health/catalogue.hpp"
#include "insight/health/crash_reports.hpp"
#include "insight/health/destination.hpp"
#include "insight/health/disk_queue.hpp"
#include "insight/health/otlp_json.hpp"
#include "insight/health/resource.hpp"
#include "insight/health/sender.hpp"

using namespace quorvane::health;

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A busy till after a day: every series a shop day would have touched.
void busy_day(Metrics& metrics) {
  metrics.count(metric::pages_committed, {}, {}, 1840);
  metrics.count(metric::web_process_ends, "reason", "crashed", 2);
  metrics.count(metric::web_process_ends, "reason", "ended_by_shell", 1);
  metrics.count(metric::navigation_outcomes, "outcome", "offline", 3);
  metrics.count(metric::navigation_outcomes, "outcome", "stopped", 1);
  metrics.count(metric::print_jobs, "outcome", "sent", 612);
  metrics.count(metric::print_jobs, "outcome", "completed", 288);
  metrics.count(metric::print_jobs, "outcome", "failed", 4);
  metrics.count(metric::device_status, "answer", "ready", 300);
  metrics.count(metric::device_status, "answer", "paper_near_end", 12);
  metrics.count(metric::device_status, "answer", "no_answer", 2);
  metrics.set_level(metric::journal_pending, 17);
  metrics.set_level(metric::update_state, 1, "state", "idle");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: health_benchmark FOLDER [COLLECTOR_ENDPOINT]\n");
    return 2;
  }
  const std::string endpoint = argc > 2 ? argv[2] : "https://otel.quorvane.app:4318";
  const auto destination = destination_of(endpoint);
  if (!destination) return std::fprintf(stderr, "%s\n", destination.error().c_str()), 2;
  std::array<std::uint8_t, 16> install_id{};
  install_id.fill(0x5a);
  const auto resource = make_resource("0.1.1", instance_id(install_id, destination->host()));
  Metrics metrics;
  busy_day(metrics);
  const MetricsMoment moment{now_ns() - 9LL * 3600 * 1000000000, now_ns()};
  const std::string metrics_body = encode_metrics(resource, metrics.snapshot(), moment).dump();
  const auto crash = nlohmann::json::parse(R"({"at": "2027-01-03T14:00:00Z", "kind": "signal", "version": "0.1.1",
      "os": "linux", "signal": 11, "address": "0x0"})");
  const LogRecord crash_log = crash_record("20270103T140000Z-1.json", crash, now_ns());
  const std::string crash_body = encode_logs(resource, std::span(&crash_log, 1)).dump();
  std::printf("one metrics report: %zu bytes of JSON\n", metrics_body.size());
  std::printf("one crash record:   %zu bytes of JSON\n", crash_body.size());

  // Encoding a report and passing it through the queue on disk, as each 15-minute report goes.
  constexpr int rounds = 2000;
  DiskQueue queue(std::filesystem::path(argv[1]) / "queue");
  const double before = cpu_seconds();
  std::size_t bytes = 0;
  for (int i = 0; i < rounds; ++i) {
    const std::string body = encode_metrics(resource, metrics.snapshot(), {moment.start_ns, now_ns()}).dump();
    bytes += body.size();
    if (!queue.push(Signal::metrics, body)) return 1;
    const auto next = queue.oldest();
    if (!next) return 1;
    queue.remove(*next);
  }
  const double local = (cpu_seconds() - before) / rounds;
  std::printf("encode + queue on disk: %.1f us CPU per report (%d reports, %zu bytes each)\n", local * 1e6, rounds,
              bytes / rounds);

  if (argc > 2) {
    constexpr int sends = 200;
    const auto send = https_sender("0.1.1");
    const double start = cpu_seconds();
    const auto wall = std::chrono::steady_clock::now();
    for (int i = 0; i < sends; ++i) {
      const auto outcome = send(destination->metrics, metrics_body);
      if (outcome.result != SendResult::sent) return std::fprintf(stderr, "send failed: %s\n", outcome.detail.c_str()), 1;
    }
    const double sent = (cpu_seconds() - start) / sends;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count() / sends;
    std::printf("send over HTTPS (a new TLS connection each, verified): %.2f ms CPU, %.1f ms wall per report\n",
                sent * 1e3, seconds * 1e3);
  }
  return 0;
}
