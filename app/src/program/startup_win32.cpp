#include <windows.h>
#include <shellapi.h>

#include "common/text.hpp"
#include "common/win32/handles.hpp"
#include "program/startup.hpp"

namespace quorvane {

// The narrow argv of the C runtime is in the ANSI code page; the wide command line is exact.
std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  const win32::UniqueLocal owned(wide);
  if (!wide) return args;
  for (int i = 0; i < count; ++i) args.push_back(from_wide(wide[i]));
  return args;
}

bool run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work) {
  const win32::UniqueHandle thread(CreateThread(
      nullptr, stack_bytes,
      [](LPVOID data) -> DWORD {
        (*static_cast<std::function<void()>*>(data))();
        return 0;
      },
      &work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return false;
  WaitForSingleObject(thread.get(), INFINITE);
  return true;
}

}  // namespace quorvane
