#include <pthread.h>

#include "program/startup.hpp"

namespace quorvane {

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

bool run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  const bool sized = pthread_attr_setstacksize(&attributes, stack_bytes) == 0;
  pthread_t thread;
  const bool started =
      sized && pthread_create(
                   &thread, &attributes,
                   [](void* data) -> void* {
                     (*static_cast<std::function<void()>*>(data))();
                     return nullptr;
                   },
                   &work) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace quorvane
