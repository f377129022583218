// Copying a file over another that may still be in use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/files.hpp"
#include "scratch_folder.hpp"

namespace quorvane {
namespace {

using unit::Scratch;

// The watcher is copied into the data folder at every watched update: the second copy meets the
// first one there.
TEST(CopyFileOver, ReplacesAnEarlierCopyAndSaysWhyItCannotCopy) {
  Scratch scratch;
  const auto from = scratch.path() / "quorvane-watcher.exe";
  const auto to = scratch.path() / "packages" / "quorvane-watcher.exe";
  std::filesystem::create_directories(to.parent_path());
  std::ofstream(from, std::ios::binary) << "the watcher of 0.2.1";
  std::ofstream(to, std::ios::binary) << "the watcher of 0.2.0, a longer file than the new one";
  ASSERT_TRUE(copy_file_over(from, to)) << "over an earlier copy";
  EXPECT_EQ(read_small_file(to), "the watcher of 0.2.1");
  ASSERT_TRUE(copy_file_over(from, scratch.path() / "packages" / "fresh.exe")) << "where nothing is yet";
  EXPECT_EQ(read_small_file(scratch.path() / "packages" / "fresh.exe"), "the watcher of 0.2.1");
  const auto missing = copy_file_over(scratch.path() / "absent.exe", to);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("absent.exe"), std::string::npos) << missing.error();
  EXPECT_EQ(read_small_file(to), "the watcher of 0.2.1") << "a failed copy leaves the earlier one";
}

}  // namespace
}  // namespace quorvane
