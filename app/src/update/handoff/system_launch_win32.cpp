#include "update/handoff/system_launch.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "common/text.hpp"

namespace quorvane::update::handoff {

void open_with_shell(const std::string& program, const std::string& parameters) {
  // Shell verbs may be served by shell extensions, which need COM on the calling thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShellExecuteW(nullptr, L"open", to_wide(program).c_str(), to_wide(parameters).c_str(), nullptr, SW_SHOW);
}

}  // namespace quorvane::update::handoff
