// The program's log: line format, rotation, and its last lines when the program ends itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "common/end_process.hpp"
#include "common/log.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quorvane-log-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    log::open(folder_ / "data");
  }
  void TearDown() override {
    log::close();
    fs::remove_all(folder_);
  }

 public:
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 protected:
  fs::path file(const char* name) const { return folder_ / "data" / name; }
  fs::path folder_;
};

TEST_F(LogTest, OneLineWithTimeLevelAreaAndMessage) {
  log::warning("update", "check failed: no answer\nforged line");
  const std::string text = read(file("quorvane.log"));
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z WARN  update: check failed: no answer forged line\n)")))
      << text;
}

// Not in the fixture: on Windows the child of a death test runs the test from its start, and the
// fixture's folder is then held open by the parent.
TEST(EndProcess, KeepsItsCodeAndLeavesWholeLines) {
  const fs::path folder = fs::temp_directory_path() / "quorvane-end-process-test";
  fs::remove_all(folder);
  EXPECT_EXIT(
      {
        log::open(folder);
        // Another thread is in the middle of writing when the process ends.
        std::thread([] {
          for (;;) log::info("load", std::string(200, 'x'));
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log::error("fatal", "the last word");
        end_process(7);
      },
      ::testing::ExitedWithCode(7), "");
  // The busy writer may have rotated the file since.
  const std::string text = LogTest::read(folder / "quorvane.log.1") + LogTest::read(folder / "quorvane.log");
  EXPECT_NE(text.find("ERROR fatal: the last word\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n"));
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  fs::remove_all(folder);
}

TEST_F(LogTest, RotatesAtOneMebibyteAndKeepsThreeFiles) {
  const std::string message(1000, 'x');
  // Enough for more than four files' worth.
  for (int i = 0; i < 4 * 1100; ++i) log::info("load", std::to_string(i) + " " + message);
  EXPECT_TRUE(fs::exists(file("quorvane.log")));
  EXPECT_TRUE(fs::exists(file("quorvane.log.1")));
  EXPECT_TRUE(fs::exists(file("quorvane.log.2")));
  EXPECT_FALSE(fs::exists(file("quorvane.log.3")));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "data"), fs::directory_iterator()), 3);
  for (const char* name : {"quorvane.log.1", "quorvane.log.2"}) {
    EXPECT_GE(fs::file_size(file(name)), log::rotate_at_bytes) << name;
    EXPECT_LT(fs::file_size(file(name)), log::rotate_at_bytes + 2000) << name;
  }
  // The newest line is in the current file, and no line was split across files.
  EXPECT_NE(read(file("quorvane.log")).find(" load: 4399 x"), std::string::npos);
  for (const char* name : {"quorvane.log", "quorvane.log.1", "quorvane.log.2"}) {
    const std::string text = read(file(name));
    EXPECT_EQ(text.back(), '\n') << name;
    EXPECT_EQ(text.find("Z INFO  load: "), 23u) << name;
  }
}

}  // namespace
}  // namespace quorvane
