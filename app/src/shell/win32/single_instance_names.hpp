#pragma once
// The names of the single-instance guard's kernel objects for the current user.
#include <expected>
#include <string>
#include <string_view>

namespace quorvane::shell::win32 {

struct GuardNames {
  std::wstring mutex;  // "Local\..." : the guard itself, per session
  std::wstring pipe;   // "\\.\pipe\..." : where the running instance takes hand-overs
  std::wstring user_sid;
};

std::expected<GuardNames, std::string> guard_names(std::string_view identifier);

// A security descriptor string that admits the given user alone.
std::wstring owner_only_descriptor(const std::wstring& user_sid);

}  // namespace quorvane::shell::win32
