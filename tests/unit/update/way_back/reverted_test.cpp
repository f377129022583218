// The versions taken back on this installation, never installed again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "update/way_back/reverted.hpp"
#include "way_back_support.hpp"

namespace quorvane::update {
namespace {

using namespace quorvane::update::testing;

TEST(RevertRecord, RefusesTheVersionAndItsPackageAndKeepsTheLastRevertUntilCleared) {
  Scratch scratch;
  const RevertFile file(scratch.path());
  EXPECT_FALSE(file.load().refuses("0.2.0"));
  ASSERT_TRUE(file.add({"0.2.0", "abc"}, {"0.2.0", "0.1.1", "it ended with exit code 134 before showing a page"}));
  ASSERT_TRUE(file.add({"0.2.0", "abc"}, {"0.2.0", "0.1.1", "again"}));
  auto record = file.load();
  EXPECT_EQ(record.versions.size(), 1u);
  EXPECT_TRUE(record.refuses("0.2.0"));
  EXPECT_FALSE(record.refuses("0.2.1"));
  EXPECT_TRUE(record.refuses_package("abc"));
  EXPECT_FALSE(record.refuses_package(""));
  ASSERT_TRUE(record.last);
  EXPECT_EQ(to_json(*record.last), (nlohmann::json{{"from", "0.2.0"}, {"to", "0.1.1"}, {"reason", "again"}}));
  record.last.reset();
  ASSERT_TRUE(file.save(record));
  EXPECT_FALSE(file.load().last);
  EXPECT_TRUE(file.load().refuses("0.2.0"));
}

}  // namespace
}  // namespace quorvane::update
