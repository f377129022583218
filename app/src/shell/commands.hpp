#pragma once
// The command registry: every command a page can call is declared once, with its full name, the
// permission of the rule records that admits it, where it runs and what answers it.
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "access/access.hpp"
#include "shell/command_call.hpp"

namespace quorvane::shell {

class App;

// One admitted call as a handler sees it.
struct Invocation {
  const App& app;
  std::string_view window_label;  // the calling window
  CommandCall& call;              // the handler may move the payload out
  std::string detail;             // what a failure's log line names besides the command, e.g. the printer
  std::string origin;             // the calling page's origin ("https://pos.example:8443"); empty for the local page
};

struct Command {
  // Commands that touch windows or the shell's own state run on the event-loop thread; commands
  // that may block (the spooler, the label helper) run on a worker thread.
  enum class Runs { on_loop, on_worker };

  std::string name;        // the full name, e.g. "plugin:app|version" or "print_raw"
  std::string permission;  // the rule-record permission whose allow list holds `name`
  Runs runs = Runs::on_loop;
  std::function<Answer(Invocation&)> handler;
};

class Commands {
 public:
  // Refuses a nameless command, one without a permission or handler, and a second of a name.
  std::expected<void, std::string> add(Command command);
  std::expected<void, std::string> add(std::vector<Command> commands);

  // Every declared permission exists in `definitions` and allows its command's name.
  std::expected<void, std::string> check(const access::Definitions& definitions) const;

  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;  // sorted

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// "Command <name> not found": the answer to an admitted name that no command answers.
std::string not_found_text(std::string_view command);

}  // namespace quorvane::shell
