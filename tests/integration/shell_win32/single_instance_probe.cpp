// probe IDENTIFIER HOLD_MS [ARG...]: exits 0 after handing over, or prints "running", holds the
// guard for HOLD_MS and exits 10; 20 when the guard failed.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "common/text.hpp"
#include "shell/single_instance.hpp"

int main() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv || count < 3) return 30;
  quorvane::shell::single_instance::Launch self;
  for (int i = 0; i < count; ++i) self.args.push_back(quorvane::from_wide(argv[i]));
  std::wstring cwd(MAX_PATH, L'\0');
  cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  self.cwd = quorvane::from_wide(cwd);

  auto acquired = quorvane::shell::single_instance::acquire(self.args[1], self, [](quorvane::shell::single_instance::Launch) {});
  if (!acquired) {
    std::fprintf(stderr, "%s\n", acquired.error().c_str());
    return 20;
  }
  if (std::holds_alternative<quorvane::shell::single_instance::HandedOver>(*acquired)) return 0;
  std::printf("running\n");
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(_wtoi(argv[2])));
  return 10;
}
