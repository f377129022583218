#include "update_service/update_commands.hpp"

#include "shell/shell.hpp"

namespace quorvane {
namespace {

const nlohmann::json& arguments(const shell::Invocation& i) {
  static const nlohmann::json none;
  const auto* args = std::get_if<nlohmann::json>(&i.call.payload);
  return args ? *args : none;
}

}  // namespace

std::vector<shell::Command> update_commands(std::shared_ptr<UpdateService> service) {
  using shell::Command;
  using shell::Invocation;
  // Each answers from the update state at once, so all run on the event loop beside the lease's
  // end when a page unloads.
  const auto command = [&](std::string name, std::function<shell::Answer(UpdateService&, Invocation&)> run) {
    return Command{std::move(name), update_control_permission, Command::Runs::on_loop,
                   [service, run = std::move(run)](Invocation& i) { return run(*service, i); }};
  };
  return {
      command("plugin:updater|hold", [](UpdateService& s, Invocation& i) { return s.hold(i.window_label, arguments(i)); }),
      command("plugin:updater|release", [](UpdateService& s, Invocation& i) { return s.release(i.window_label); }),
      command("plugin:updater|status", [](UpdateService& s, Invocation&) { return s.status(); }),
      command("plugin:updater|install_now", [](UpdateService& s, Invocation& i) { return s.install_now(i.app); }),
  };
}

}  // namespace quorvane
