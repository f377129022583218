#include <array>
#include <ostream>

#include "admin/diagnostics.hpp"
#include "admin/hash_pin.hpp"
#include "admin/sub_command.hpp"

namespace quorvane::admin {
namespace {

void print_help(std::ostream& out) {
  out << "usage: quorvane-admin COMMAND [ARGUMENTS]\n\n";
  for (const auto& command : sub_commands()) {
    out << "  " << command.name << (command.usage.empty() ? "" : " ") << command.usage << "\n      "
        << command.summary << "\n";
  }
}

}  // namespace

std::span<const SubCommand> sub_commands() {
  static constexpr std::array table{
      SubCommand{"hash-pin", "", "reads a PIN on one line and prints its hash for the ExitPin policy", hash_pin},
      SubCommand{"diagnostics", "FILE", "writes this user's support bundle (logs, records, policies, printers, crash reports; redacted) as a ZIP", diagnostics},
  };
  return table;
}

int run_admin(std::span<const std::string> args, Streams& streams) {
  if (args.empty()) {
    print_help(streams.err);
    return 2;
  }
  if (args.front() == "help" || args.front() == "--help" || args.front() == "-h") {
    print_help(streams.out);
    return 0;
  }
  for (const auto& command : sub_commands()) {
    if (command.name == args.front()) return command.run(args.subspan(1), streams);
  }
  streams.err << "quorvane-admin: no command " << args.front() << "\n\n";
  print_help(streams.err);
  return 2;
}

}  // namespace quorvane::admin
