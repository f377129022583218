#include "shell/win32/loop.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorvane::shell::win32 {
namespace {

TEST(Loop, RunsWorkFromOtherThreadsInOrderOnTheLoopThread) {
  Loop loop;
  const DWORD loop_thread = GetCurrentThreadId();
  std::vector<int> seen;
  bool all_on_loop_thread = true;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i)
      loop.post([&, i] {
        all_on_loop_thread = all_on_loop_thread && GetCurrentThreadId() == loop_thread;
        seen.push_back(i);
      });
    loop.post([&] { EXPECT_TRUE(loop.request_exit(7)); });
  });
  EXPECT_EQ(loop.run(), 7);
  poster.join();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(all_on_loop_thread);
}

TEST(Loop, WorkPostedFromWorkRunsAndExitEndsTheLoop) {
  Loop loop;
  int runs = 0;
  loop.post([&] {
    ++runs;
    loop.post([&] {
      ++runs;
      loop.request_exit(0);
    });
  });
  EXPECT_EQ(loop.run(), 0);
  EXPECT_EQ(runs, 2);
  // After the end, requests are refused rather than lost silently.
  EXPECT_FALSE(loop.request_exit(3));
}

TEST(Loop, WorkPostedFirstRunsAheadOfWhatIsQueued) {
  Loop loop;
  std::vector<int> seen;
  loop.post([&] { seen.push_back(2); });
  loop.post([&] {
    seen.push_back(3);
    loop.request_exit(0);
  });
  loop.post_first([&] { seen.push_back(1); });
  EXPECT_EQ(loop.run(), 0);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(Loop, QueuedWorkThatNeverRunsIsFreed) {
  auto token = std::make_shared<int>(1);
  {
    Loop loop;
    loop.post([token] {});
    loop.post([token] {});
    EXPECT_EQ(token.use_count(), 3);
  }
  EXPECT_EQ(token.use_count(), 1);
}

TEST(Loop, WorkLeftAfterTheLoopEndedIsFreed) {
  auto token = std::make_shared<int>(1);
  {
    Loop loop;
    loop.post([&] { loop.request_exit(0); });
    EXPECT_EQ(loop.run(), 0);
    loop.post([token] {});
  }
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace quorvane::shell::win32
