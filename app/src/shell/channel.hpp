#pragma once
// The pages' command channel: reads each page message, checks it against the access rules before
// anything else is taken from it, runs the declared command and answers the call exactly once.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "access/access.hpp"
#include "shell/commands.hpp"
#include "shell/workers.hpp"

namespace quorvane::shell {

class App;

// The answer to a call that came from a document the window no longer shows as it was.
inline constexpr std::string_view earlier_document_text =
    "The call came from a document that was replaced or reloaded; it was not run.";

class Channel {
 public:
  Channel(const access::Rules& rules, const Commands& commands);

  // Called on the event-loop thread. `reply` is called exactly once, on the event-loop thread,
  // unless the message is dropped (it carries no usable id, so nothing could be answered).
  void handle(const App& app, std::string_view window_label, std::string_view webview_label,
              const access::Origin& origin, std::string_view message, std::function<void(std::string)> reply);

  // Answers the message with `error` without running it, when its id can be read; else drops it.
  void refuse(std::string_view message, std::string_view error, std::function<void(std::string)> reply);

 private:
  const access::Rules& rules_;
  const Commands& commands_;
  std::shared_ptr<Workers> workers_;
};

}  // namespace quorvane::shell
