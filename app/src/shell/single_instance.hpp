#pragma once
// One running instance per user session and application identifier. The portable plug-in sits on
// a small platform part: one implementation per target (posix/ uses a per-user socket, win32/ named
// kernel objects in the session namespace).
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane::shell::single_instance {

struct Launch {
  std::vector<std::string> args;  // the launch's argument list, program path first
  std::string cwd;                // its working directory
};

// Held by the running instance for as long as it runs; releasing it frees the guard.
class Listener {
 public:
  virtual ~Listener() = default;
};

// The hand-over message, one JSON text {"args": [...], "cwd": "..."}, the same on every target.
std::string encode_launch(const Launch& launch);
// Nothing when the text is not such a message.
std::optional<Launch> decode_launch(std::string_view text);

struct HandedOver {};

// Tries to take the guard for `identifier`. If another instance of this user holds it and takes
// the hand-over of `self`, the result is HandedOver and the caller should end with exit code 0.
// Otherwise this process becomes (or, when the holder cannot be reached, starts as a further)
// running instance, and `on_launch` is called, on any thread, for each later launch.
using Acquired = std::variant<std::unique_ptr<Listener>, HandedOver>;
std::expected<Acquired, std::string> acquire(std::string_view identifier, const Launch& self,
                                             std::function<void(Launch)> on_launch);

}  // namespace quorvane::shell::single_instance

#include "shell/shell.hpp"

namespace quorvane::shell {

// The second-instance callback: the later launch's argument list and working directory.
using SecondInstanceCallback = std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;

// The single-instance guard as a plug-in, keyed on the application identifier of the context. In
// a later launch it hands over and ends the process with exit code 0 while the application builds;
// in the running instance it calls `callback` on the event-loop thread for each later launch.
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback);

}  // namespace quorvane::shell
