// The plan the program leaves for the watcher of an update.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "update/way_back/watch.hpp"
#include "way_back_support.hpp"

namespace quorvane::update {
namespace {

using namespace quorvane::update::testing;

TEST(WatchPlan, ReadsBackWhatWasWrittenAndRefusesAnIncompletePlan) {
  WatchPlan plan{"/data/com.quorvane.pos", "0.1.1", "0.2.0", "/tmp/x/setup.exe", "/S /UPDATE /ARGS", "/usr/bin/quorvane",
                 {"--flag", "two words"}, "key", false};
  const auto read = watch_plan_from_json(to_json(plan));
  ASSERT_TRUE(read);
  EXPECT_EQ(to_json(*read), to_json(plan));
  auto partial = to_json(plan);
  partial.erase("program");
  EXPECT_FALSE(watch_plan_from_json(partial));
}

}  // namespace
}  // namespace quorvane::update
