#pragma once
#include "admin/sub_command.hpp"

namespace quorvane::admin {

// hash-pin: reads a PIN from the input (one line) and prints the hash the ExitPin policy takes.
// The PIN is never an argument, so it stays out of the shell's history and the process list.
int hash_pin(std::span<const std::string> args, Streams& streams);

// The shortest PIN the tool hashes.
inline constexpr std::size_t min_pin_length = 4;

}  // namespace quorvane::admin
