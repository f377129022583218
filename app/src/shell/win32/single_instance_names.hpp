#pragma once
// The single-instance guard's kernel objects for the current user and session, and the guard
// itself over given names, so tests can stand for another session or watch the foreground grant.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/single_instance.hpp"

namespace quorvane::shell::win32 {

struct GuardNames {
  std::wstring mutex;  // "Local\..." : the guard itself, per session
  std::wstring pipe;   // "\\.\pipe\..." : where the running instance takes hand-overs
  std::wstring user_sid;
};

// Pipe names are machine-wide, so the session goes into them as well as the user: one user in two
// sessions (fast user switching, a terminal server till) runs one instance in each.
std::expected<GuardNames, std::string> guard_names(std::string_view identifier);
std::expected<GuardNames, std::string> guard_names(std::string_view identifier, unsigned long session_id);

// Lets the running instance (the pipe's server process) take the foreground when it restores its
// window for a hand-over; without it, Windows' foreground lock only flashes its taskbar button.
using ForegroundGrant = std::function<void(unsigned long process_id)>;

// single_instance::acquire over the given names, granting the foreground with `grant` just before
// the launch is sent to the holder.
std::expected<single_instance::Acquired, std::string> acquire_guard(const GuardNames& names,
                                                                    const single_instance::Launch& self,
                                                                    std::function<void(single_instance::Launch)> on_launch,
                                                                    const ForegroundGrant& grant);

// A security descriptor string that admits the given user alone.
std::wstring owner_only_descriptor(const std::wstring& user_sid);

}  // namespace quorvane::shell::win32
