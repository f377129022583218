// quorvane-admin: what an administrator prepares for a till (the ExitPin policy's hash...), apart
// from the program, whose command line stays its own.
#include <iostream>
#include <string>
#include <vector>

#include "admin/sub_command.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  quorvane::admin::Streams streams{std::cin, std::cout, std::cerr};
  return quorvane::admin::run_admin(args, streams);
}
