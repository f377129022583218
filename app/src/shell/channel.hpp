#pragma once
// The pages' command channel: reads each page message, checks it against the access rules, runs
// the shell's own operations or hands it to the program's command handler, and answers it once.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "access/access.hpp"
#include "common/base64.hpp"
#include "context.hpp"
#include "shell/shell.hpp"
#include "shell/workers.hpp"

namespace quorvane::shell {

class Backend;

// The name of the app-area operation that answers the shell's own version.
inline constexpr std::string_view shell_version_command = "plugin:app|shell_version";

class Channel {
 public:
  Channel(Backend& backend, const Context& context, const access::Rules& rules, CommandHandler handler);

  // Called on the event-loop thread. `reply` is called exactly once, on the event-loop thread,
  // unless the message is dropped (it carries no usable id, so nothing could be answered).
  void handle(const App& app, std::string_view window_label, std::string_view webview_label,
              const access::Origin& origin, std::string_view message, std::function<void(std::string)> reply);

  // Event-loop thread only.
  void page_navigated(std::string_view window_label);
  void emit(std::string_view event, const nlohmann::json& payload, std::string_view target);

 private:
  using Respond = std::function<void(Answer)>;
  std::optional<Answer> builtin(std::string_view window_label, std::string_view command, const nlohmann::json& args);
  Answer event_operation(std::string_view window_label, std::string_view operation, const nlohmann::json& args);
  void run_handler(const App& app, CommandCall call, Respond respond);

  Backend& backend_;
  const Context& context_;
  const access::Rules& rules_;
  CommandHandler handler_;
  std::shared_ptr<Workers> workers_;
  // Window label -> event name -> the page's listener ids.
  std::map<std::string, std::map<std::string, std::set<std::int64_t>, std::less<>>, std::less<>> listeners_;
};


}  // namespace quorvane::shell
