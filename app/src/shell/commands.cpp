#include "shell/commands.hpp"

#include <algorithm>

namespace quorvane::shell {

std::expected<void, std::string> Commands::add(Command command) {
  if (command.name.empty()) return std::unexpected("a command is declared without a name");
  if (command.permission.empty()) return std::unexpected("the command " + command.name + " has no permission");
  if (command.runs == Command::Runs::answers_later ? !command.start : !command.handler) return std::unexpected("the command " + command.name + " has no handler");
  const std::string name = command.name;
  if (!commands_.emplace(name, std::move(command)).second) {
    return std::unexpected("the command " + name + " is declared twice");
  }
  return {};
}

std::expected<void, std::string> Commands::add(std::vector<Command> commands) {
  for (auto& command : commands) {
    if (auto added = add(std::move(command)); !added) return added;
  }
  return {};
}

std::expected<void, std::string> Commands::check(const access::Definitions& definitions) const {
  for (const auto& [name, command] : commands_) {
    const auto permission = std::ranges::find(definitions.permissions, command.permission, &access::Permission::identifier);
    if (permission == definitions.permissions.end()) {
      return std::unexpected("the command " + name + " names the unknown permission " + command.permission);
    }
    if (std::ranges::find(permission->allow, name) == permission->allow.end()) {
      return std::unexpected("the permission " + command.permission + " does not allow the command " + name);
    }
  }
  return {};
}

const Command* Commands::find(std::string_view name) const {
  const auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> Commands::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

}  // namespace quorvane::shell
