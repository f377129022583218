#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "insight/health/disk_queue.hpp"
#include "scratch_folder.hpp"

namespace quorvane::health {
namespace {

// At the real limit: a queue filled past 1 MiB keeps the newest reports in order, never more
// than the limit, and counts each one it dropped.
TEST(DiskQueue, StaysWithinItsLimitDroppingTheOldestAndCountingThem) {
  const unit::Scratch scratch;
  DiskQueue queue(scratch.path());
  const std::string filler(10 * 1024 - 8, 'x');
  std::size_t dropped = 0;
  for (int i = 0; i < 150; ++i) {
    char head[9];
    std::snprintf(head, sizeof head, "%07d ", i);
    const auto pushed = queue.push(i % 2 ? Signal::logs : Signal::metrics, head + filler);
    ASSERT_TRUE(pushed) << pushed.error();
    dropped += *pushed;
    ASSERT_LE(queue.bytes(), queue_limit_bytes);
  }
  EXPECT_EQ(queue.size() + dropped, 150u);
  EXPECT_EQ(queue.size(), queue_limit_bytes / (10 * 1024));

  // Oldest first, each with its signal, and only the newest kept.
  int expected = static_cast<int>(dropped);
  while (const auto next = queue.oldest()) {
    EXPECT_EQ(std::stoi(next->body.substr(0, 7)), expected);
    EXPECT_EQ(next->signal, expected % 2 ? Signal::logs : Signal::metrics);
    queue.remove(*next);
    ++expected;
  }
  EXPECT_EQ(expected, 150);
}

TEST(DiskQueue, RefusesABodyLargerThanTheWholeLimitAndIgnoresStrayFiles) {
  const unit::Scratch scratch;
  DiskQueue queue(scratch.path(), 100);
  EXPECT_EQ(queue.push(Signal::logs, std::string(101, 'x')), 1u);
  EXPECT_EQ(queue.size(), 0u);
  // A write cut short and foreign files are no reports.
  std::ofstream(scratch.path() / "0000000000000009-logs.json.new") << "half";
  std::ofstream(scratch.path() / "notes.txt") << "x";
  ASSERT_TRUE(queue.push(Signal::logs, "{}"));
  ASSERT_TRUE(queue.oldest());
  EXPECT_EQ(queue.oldest()->body, "{}");
  EXPECT_EQ(queue.size(), 1u);
}

}  // namespace
}  // namespace quorvane::health
