// Prints the page-API script wrapped around the transport expression given as the first argument.
#include <cstdio>
#include <string>

#include "page_api/page_api.hpp"

int main(int argc, char** argv) {
  const std::string script = quorvane::page_api::script(argc > 1 ? argv[1] : "undefined");
  std::fwrite(script.data(), 1, script.size(), stdout);
  return 0;
}
