#pragma once
// The administrator's tool: a table of sub-commands, one file each, chosen by the first argument.
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::admin {

struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

struct SubCommand {
  std::string_view name;
  std::string_view usage;    // its arguments, for the help text
  std::string_view summary;  // one line
  int (*run)(std::span<const std::string> args, Streams& streams);
};

// Every sub-command, in the order the help text lists them.
std::span<const SubCommand> sub_commands();

// Runs the command line after the program's name: a sub-command and its arguments. 0 on success,
// 1 when the sub-command failed, 2 for a command line the tool cannot use.
int run_admin(std::span<const std::string> args, Streams& streams);

}  // namespace quorvane::admin
