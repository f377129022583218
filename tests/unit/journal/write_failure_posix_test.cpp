#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "journal/journal.hpp"
#include "shop.hpp"

namespace quorvane::journal {
namespace {


// Holds the process's file size limit for the test; writes past it fail as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, saved_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

// A write the disk refuses fails the append with a clear text and keeps nothing of it; what was
// kept before stays readable, and the next append once the disk takes writes again goes on from
// the last seq given.
TEST(JournalWriteFailure, ARefusedWriteFailsTheAppendAndLeavesTheJournalReadable) {
  unit::Scratch folder;
  Journal journal(Store::open(folder.path(), 1ull << 30).value());
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(journal.append_and_wait({shop, "sales", std::to_string(i)}).value(), std::uint64_t(i));
  {
    FileSizeLimit limit(512 * 1024);
    const auto failed = journal.append_and_wait({shop, "sales", "\"" + std::string(800 * 1024, 'x') + "\""});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("The journal could not write the record to disk: ")) << failed.error();
    const auto pending = journal.pending(shop, "sales", 0, 100);
    ASSERT_TRUE(pending) << pending.error();
    EXPECT_EQ(pending->size(), 3u);
  }
  EXPECT_EQ(journal.append_and_wait({shop, "sales", "4"}).value(), 4u);
  EXPECT_EQ(journal.pending_total(), 4u);
}

}  // namespace
}  // namespace quorvane::journal
