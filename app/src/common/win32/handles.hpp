#pragma once
// Owning aliases for the Windows resources that printing, the hand-off and the shell share.
#include <windows.h>

#include "common/handle.hpp"

namespace quorvane::win32 {

inline void close_handle(HANDLE handle) { CloseHandle(handle); }
inline void free_local(HLOCAL memory) { LocalFree(memory); }
inline void free_library(HMODULE module) { FreeLibrary(module); }

// A kernel object from a creator that fails with null (processes, threads, events, mutexes...).
using UniqueHandle = Unique<HANDLE, close_handle>;
// A handle from CreateFileW, CreateNamedPipeW and the like, which fail with INVALID_HANDLE_VALUE.
using UniqueFile = Unique<HANDLE, close_handle, -1>;
// Memory the system allocated for us with LocalAlloc (messages, SID texts, security descriptors).
using UniqueLocal = Unique<HLOCAL, free_local>;
using UniqueLibrary = Unique<HMODULE, free_library>;

// A function exported by a module loaded at run time, or null.
template <class Function>
Function procedure(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace quorvane::win32
