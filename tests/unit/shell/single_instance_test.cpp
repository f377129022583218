#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "shell/single_instance.hpp"

namespace quorvane::shell::single_instance {
namespace {

// Collects the launches a running instance is told about.
struct Launches {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Launch> seen;
  std::function<void(Launch)> sink() {
    return [this](Launch l) {
      std::lock_guard lock(mutex);
      seen.push_back(std::move(l));
      cv.notify_all();
    };
  }
  std::vector<Launch> wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= n; });
    return seen;
  }
};

std::string unique_identifier(const char* what) {
  return std::string("com.quorvane.test.") + what + "." + std::to_string(::getpid());
}

// Runs each test with and without a private runtime folder, the two places the guard can live.
class SingleInstance : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    if (GetParam()) {
      dir_ = std::filesystem::temp_directory_path() / ("quorvane-runtime-" + std::to_string(::getpid()));
      std::filesystem::create_directories(dir_);
      ::chmod(dir_.c_str(), 0700);
      ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::optional<std::string> saved_;
  std::filesystem::path dir_;
};

TEST_P(SingleInstance, ALaterLaunchHandsItsArgumentsAndFolderToTheRunningOne) {
  const auto id = unique_identifier("handover");
  Launches first_launches;
  auto first = acquire(id, {{"quorvane"}, "/"}, first_launches.sink());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Listener>>(*first));

  for (int i = 0; i < 2; ++i) {
    Launches unused;
    const Launch second{{"quorvane", "--flag", "caf\xC3\xA9 " + std::to_string(i)}, "/tmp/somewhere"};
    auto result = acquire(id, second, unused.sink());
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*result));
  }
  const auto seen = first_launches.wait_for(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].args, (std::vector<std::string>{"quorvane", "--flag", "caf\xC3\xA9 1"}));
  EXPECT_EQ(seen[1].cwd, "/tmp/somewhere");
}

TEST_P(SingleInstance, TheGuardIsFreeAgainOnceTheRunningInstanceLetsGo) {
  const auto id = unique_identifier("release");
  Launches launches;
  {
    auto first = acquire(id, {{"quorvane"}, "/"}, launches.sink());
    ASSERT_TRUE(first);
  }
  auto again = acquire(id, {{"quorvane"}, "/"}, launches.sink());
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Listener>>(*again));
}

TEST_P(SingleInstance, ALaunchThatCannotReachTheHolderStartsAsAFurtherInstance) {
  const auto id = unique_identifier("unreachable");
  // Take the guard the way an instance does before it opens its hand-over point.
  int fd = -1;
  int lock_fd = -1;
  if (GetParam()) {
    const auto lock_path = dir_ / (id + ".instance.lock");
    lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock_fd, 0);
    ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
  } else {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = std::string(1, '\0') + "quorvane-instance-" + std::to_string(::getuid()) + "-" + id;
    std::memcpy(addr.sun_path, name.data(), name.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
              0);
  }
  Launches launches;
  const auto started = std::chrono::steady_clock::now();
  auto result = acquire(id, {{"quorvane"}, "/"}, launches.sink());
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Listener>>(*result));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  if (fd >= 0) ::close(fd);
  if (lock_fd >= 0) ::close(lock_fd);
}

// Abstract sockets leave no file behind; only the runtime folder can hold a stale one.
class RuntimeFolder : public SingleInstance {};

TEST_P(RuntimeFolder, ALeftOverSocketFileDoesNotBlockTheNextStart) {
  const auto id = unique_identifier("stale");
  const auto path = dir_ / (id + ".instance");
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the file stays, as after a crash
  }
  Launches launches;
  auto first = acquire(id, {{"quorvane"}, "/"}, launches.sink());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Listener>>(*first));
  Launches unused;
  auto second = acquire(id, {{"quorvane"}, "/"}, unused.sink());
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
}

TEST(LaunchMessage, ReadsBackWhatItWritesAndRefusesAnythingElse) {
  const Launch launch{{"/usr/bin/quorvane", "--a b", "\xC3\xA9", ""}, "/home/till"};
  const auto back = decode_launch(encode_launch(launch));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, launch.args);
  EXPECT_EQ(back->cwd, launch.cwd);

  using namespace std::string_literals;
  for (const std::string& text : {""s, "[]"s, R"({"args":"x","cwd":"/"})"s, R"({"args":[1],"cwd":"/"})"s,
                                 R"({"args":[]})"s,
                                 // The JSON reader would stop at the NUL and take the text before it.
                                 "{\"args\":[\"a\"],\"cwd\":\"/\"}\0{"s}) {
    EXPECT_FALSE(decode_launch(text)) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Places, SingleInstance, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "RuntimeFolder" : "AbstractSocket"; });
INSTANTIATE_TEST_SUITE_P(Places, RuntimeFolder, ::testing::Values(true));

}  // namespace
}  // namespace quorvane::shell::single_instance
