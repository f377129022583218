#pragma once
// What start-up needs of the operating system: the program's arguments as UTF-8, and a thread
// with a stack of a chosen size. One implementation per target.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quorvane {

std::vector<std::string> program_arguments(int argc, char** argv);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it; false when the
// thread could not be started (then `work` has not run).
bool run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work);

}  // namespace quorvane
