#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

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

// The guard taken the way an instance takes it before it opens its hand-over point; listen() then
// opens that point, as the instance does a moment later.
class HeldGuard {
 public:
  HeldGuard(const std::string& id, const std::filesystem::path& runtime_dir) {
    addr_.sun_family = AF_UNIX;
    std::string name;
    if (!runtime_dir.empty()) {
      const auto path = runtime_dir / (id + ".instance");
      lock_ = ::open((path.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
      locked_ = lock_ >= 0 && ::flock(lock_, LOCK_EX) == 0;
      name = path.string();
      length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    } else {
      name = std::string(1, '\0') + "quorvane-instance-" + std::to_string(::getuid()) + "-" + id;
      length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    }
    std::memcpy(addr_.sun_path, name.data(), name.size());
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Without a runtime folder the bound name is the guard itself.
    if (runtime_dir.empty()) locked_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&addr_), length_) == 0;
  }
  ~HeldGuard() {
    if (server_.joinable()) server_.join();
    if (socket_ >= 0) ::close(socket_);
    if (lock_ >= 0) ::close(lock_);
  }
  bool held() const { return locked_; }
  // Opens the hand-over point and takes one launch: reads it whole and confirms it.
  bool listen_for_one(const std::filesystem::path& runtime_dir) {
    if (!runtime_dir.empty() && ::bind(socket_, reinterpret_cast<sockaddr*>(&addr_), length_) != 0) return false;
    if (::listen(socket_, 4) != 0) return false;
    server_ = std::thread([this] {
      pollfd waiting{socket_, POLLIN, 0};
      if (::poll(&waiting, 1, 5000) != 1) return;  // nobody came
      const int client = ::accept(socket_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[4096];
      while (::recv(client, buffer, sizeof buffer, 0) > 0) received_ = true;
      (void)!::send(client, "k", 1, MSG_NOSIGNAL);
      ::close(client);
    });
    return true;
  }
  bool received() {
    if (server_.joinable()) server_.join();
    return received_;
  }

 private:
  sockaddr_un addr_{};
  socklen_t length_ = 0;
  int lock_ = -1;
  int socket_ = -1;
  bool locked_ = false;
  std::thread server_;
  bool received_ = false;
};

TEST_P(SingleInstance, ALaunchThatCannotReachTheHolderStartsAsAFurtherInstance) {
  const auto id = unique_identifier("unreachable");
  HeldGuard guard(id, dir_);
  ASSERT_TRUE(guard.held());
  Launches launches;
  const auto started = std::chrono::steady_clock::now();
  auto result = acquire(id, {{"quorvane"}, "/"}, launches.sink());
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Listener>>(*result));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// Five tills started at once: the one that took the guard is a moment away from listening when the
// others ask. They wait for it rather than start as further instances.
TEST_P(SingleInstance, ALaunchWhileTheHolderIsAboutToListenIsHandedOver) {
  const auto id = unique_identifier("starting");
  HeldGuard guard(id, dir_);
  ASSERT_TRUE(guard.held());
  std::thread opens([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(guard.listen_for_one(dir_));
  });
  Launches launches;
  auto result = acquire(id, {{"quorvane"}, "/"}, launches.sink());
  opens.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*result));
  EXPECT_TRUE(guard.received());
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
