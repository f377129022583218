#pragma once
// The few facts about the running system that several parts of the program ask Windows for.
// Failures give the GetLastError code; each caller words its own message.
#include <windows.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::win32 {

// The system's text for an error code, without its closing line break; empty when it has none.
std::string system_message(DWORD code);

// The current user's temporary folder, with its closing backslash. GetTempPath2W (from Windows 11
// and Server 2022 on) gives SYSTEM processes a folder of their own; older systems have GetTempPathW.
std::expected<std::wstring, DWORD> temp_folder();

// The full path of the running executable.
std::expected<std::wstring, DWORD> executable_path();

// An environment variable's value as UTF-8; nothing when it is unset.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace quorvane::win32
