#include "update/handoff/system_launch.hpp"

#include <fcntl.h>
#include <spawn.h>

#include <string>

extern char** environ;

namespace quorvane::update::handoff {

void open_with_shell(const std::string& program, const std::string& /*parameters*/) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return;
  }
  // A session of its own, as a program started from the desktop: the opener outlives us.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string name = "xdg-open";
  std::string path = program;
  char* argv[] = {name.data(), path.data(), nullptr};
  pid_t pid = 0;
  posix_spawnp(&pid, "xdg-open", &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace quorvane::update::handoff
