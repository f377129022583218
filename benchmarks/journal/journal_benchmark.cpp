// The journal's own costs, on the disk of the folder given: one append's latency, 1,000 appends
// started at once (time and syncs), and journal_pending over 100,000 records.
//   journal_benchmark FOLDER
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "journal/journal.hpp"
#include "timing.hpp"

using namespace quorvane::journal;

namespace {

const std::string origin = "https://pos.quorvane.app";

std::string sale(int i) {
  return R"({"sale":)" + std::to_string(i) + R"(,"total":12.5,"lines":[{"sku":"A-1","qty":2,"price":6.25}],"paid":"card"})";
}

std::unique_ptr<Journal> fresh(const std::filesystem::path& folder) {
  std::filesystem::remove_all(folder);
  return std::make_unique<Journal>(Store::open(folder, 4096ull << 20).value());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: journal_benchmark FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::path(argv[1]) / "journal-bench";

  {
    auto journal = fresh(folder);
    std::vector<double> samples;
    for (int i = 0; i < 300; ++i) {
      const auto start = BenchClock::now();
      if (!journal->append_and_wait({origin, "sales", sale(i)})) return 1;
      samples.push_back(ms_since(start));
    }
    print_latency("journal: one append, waited for", samples);
  }
  {
    auto journal = fresh(folder);
    const auto syncs_before = journal->syncs();
    std::mutex mutex;
    std::condition_variable all_done;
    int done = 0;
    const auto start = BenchClock::now();
    for (int i = 0; i < 1000; ++i)
      journal->append({origin, "sales", sale(i)}, [&](AppendResult) {
        std::lock_guard lock(mutex);
        if (++done == 1000) all_done.notify_one();
      });
    std::unique_lock lock(mutex);
    all_done.wait(lock, [&] { return done == 1000; });
    std::printf("%-44s total %8.1f ms  syncs %llu\n", "journal: 1,000 appends started at once", ms_since(start),
                static_cast<unsigned long long>(journal->syncs() - syncs_before));
  }
  {
    auto journal = fresh(folder);
    for (int group = 0; group < 100; ++group) {
      std::atomic<int> left{1000};
      std::mutex mutex;
      std::condition_variable done;
      for (int i = 0; i < 1000; ++i)
        journal->append({origin, "sales", sale(group * 1000 + i)}, [&](AppendResult) {
          if (--left == 0) {
            std::lock_guard lock(mutex);
            done.notify_one();
          }
        });
      std::unique_lock lock(mutex);
      done.wait(lock, [&] { return left == 0; });
    }
    const auto start = BenchClock::now();
    std::size_t read = 0;
    for (std::uint64_t after = 0;;) {
      const auto page = journal->pending(origin, "sales", after, 1000).value();
      if (page.empty()) break;
      read += page.size();
      after = page.back()["seq"].get<std::uint64_t>();
    }
    const double total = ms_since(start);
    std::printf("%-44s total %8.1f ms  per 1,000 %6.2f ms  (%zu records)\n", "journal: journal_pending of 100,000",
                total, total / (read / 1000.0), read);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
