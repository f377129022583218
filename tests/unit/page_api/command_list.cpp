// Prints what this build answers, as one JSON object: "registered", the names of every declared
// command with its permission, and "allowed", every name the rule records admit for some page.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "access/access.hpp"
#include "config/config.hpp"
#include "context.hpp"
#include "journal_service/journal_service.hpp"
#include "program/host_commands.hpp"
#include "shell/commands.hpp"
#include "shell/shell_commands.hpp"
#include "update_service/update_commands.hpp"

int main() {
  using namespace quorvane;
  shell::Commands commands;
  auto added = commands.add(shell::shell_commands());
  if (added) added = commands.add(host_commands());
  if (added) added = commands.add(update_commands(nullptr));
  if (added) added = commands.add(JournalService::without_journal("not opened here")->commands());
  if (added)
    added = commands.add(serial_commands(std::make_shared<devices::serial::SerialService>(std::nullopt, "/dev/serial")));
  if (added) added = commands.add(net_commands(std::make_shared<devices::net::NetService>(std::vector<devices::net::DeviceRule>{})));
  auto context = create_context();
  if (!added || !context) {
    std::fprintf(stderr, "%s\n", !added ? added.error().c_str() : context.error().c_str());
    return 1;
  }
  nlohmann::json out{{"registered", nlohmann::json::object()}, {"allowed", context->rules.commands()}};
  for (const auto& name : commands.names()) out["registered"][name] = commands.find(name)->permission;
  const std::string text = out.dump(1);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
