#include "common/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quorvane {

struct Child::State {
  pid_t pid = 0;
  std::optional<int> code;
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

std::int64_t current_process_id() { return static_cast<std::int64_t>(::getpid()); }

std::int64_t Child::pid() const { return state_->pid; }

namespace {
int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}
}  // namespace

std::optional<int> Child::poll() {
  if (state_->code) return state_->code;
  int status = 0;
  const pid_t got = ::waitpid(state_->pid, &status, WNOHANG);
  if (got == state_->pid) state_->code = decode(status);
  else if (got < 0 && errno == ECHILD) state_->code = 255;
  return state_->code;
}

int Child::wait() {
  while (!state_->code) {
    int status = 0;
    const pid_t got = ::waitpid(state_->pid, &status, 0);
    if (got == state_->pid) state_->code = decode(status);
    else if (got < 0 && errno != EINTR) state_->code = 255;
  }
  return *state_->code;
}

void Child::kill() {
  if (!poll()) ::kill(state_->pid, SIGKILL);
}

std::expected<Child, std::string> start_program(const std::string& program, const std::vector<std::string>& arguments,
                                                bool detached) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  if (detached) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int failed = program.find('/') == std::string::npos
                         ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                         : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return std::unexpected(program + " cannot be started: " + std::strerror(failed));
  auto state = std::make_unique<Child::State>();
  state->pid = pid;
  return Child(std::move(state));
}

std::optional<std::string> file_identity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
         std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

}  // namespace quorvane
