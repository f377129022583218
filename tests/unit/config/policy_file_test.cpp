/*
 * Runs read_policy_file on real paths and checks both halves of its result, the policies and the
 * ignored lines. The fixture gives each test an empty folder of its own and removes it afterwards.
 * The cases separate a path with nothing there, a file that can be read, and something that is
 * there but cannot be read, which must not pass for the first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "config/policy_file.hpp"

namespace quorvane::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const EndpointHosts file_hosts{"downloads.quorvane.app", "quorvane.app"};

class PolicyFile : public ::testing::Test {
 protected:
  // The process id and test name keep test processes running at the same time out of each other's
  // folders. A leftover folder under the same name is cleared first, so every test starts empty.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvane-policy-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) const {
    const auto path = dir_ / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed out.
    std::ofstream(path) << text;
    return path.string();
  }

  std::filesystem::path dir_;
};

// Checks `check` as a process without root's right to read every file: the tests run as root,
// for whom a file's permissions stop nothing.
bool holds_unprivileged(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because once the user id is no longer root's the process may not
    // change its groups. A failed switch exits with 2, which the parent counts as false.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  // True needs a child that ended normally with 0; a failed fork, a failed wait or a death by
  // signal all give false.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(PolicyFile, NoFileIsNoPolicyAndNoLogLine) {
  const auto reading = read_policy_file((dir_ / "policies.json").string(), file_hosts);
  EXPECT_FALSE(reading.policies.managed());
  EXPECT_THAT(reading.ignored, IsEmpty());
}

TEST_F(PolicyFile, AReadableFileIsTakenAsWritten) {
  EXPECT_EQ(read_policy_file(write("off.json", R"({"UpdatesEnabled": 0})"), file_hosts).policies.updates_enabled, false);
  EXPECT_EQ(read_policy_file(write("on.json", R"({"UpdatesEnabled": 1})"), file_hosts).policies.updates_enabled, true);
}

// A file that is there but cannot be read may hold "UpdatesEnabled": 0, so updates stay off, and
// one line says why.
TEST_F(PolicyFile, AFileThatCannotBeReadTurnsUpdatesOffWithALogLine) {
  const auto folder_in_its_place = dir_ / "folder.json";
  std::filesystem::create_directory(folder_in_its_place);
  // Here the parent of the path is a regular file, so opening fails with "not a directory" and not
  // with "no such file".
  const auto below_a_file = write("plain", "{}") + "/policies.json";
  for (const auto& path : {folder_in_its_place.string(), below_a_file}) {
    const auto reading = read_policy_file(path, file_hosts);
    EXPECT_EQ(reading.policies.updates_enabled, false) << path;
    EXPECT_THAT(reading.ignored, ElementsAre(HasSubstr(path))) << path;
  }

  const auto locked = write("locked.json", R"({"UpdatesEnabled": 0})");
  ASSERT_EQ(::chmod(locked.c_str(), 0600), 0);
  EXPECT_TRUE(holds_unprivileged([&] {
    const auto reading = read_policy_file(locked, file_hosts);
    return reading.policies.updates_enabled == false && reading.ignored.size() == 1 &&
           reading.ignored[0].find("Permission denied") != std::string::npos;
  }));
}

}  // namespace
}  // namespace quorvane::config
