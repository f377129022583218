#include "shell/workers.hpp"

#include <chrono>
#include <system_error>
#include <thread>

namespace quorvane::shell {

std::shared_ptr<Workers> Workers::create(std::size_t max_threads) {
  return std::shared_ptr<Workers>(new Workers(max_threads == 0 ? 1 : max_threads));
}

bool Workers::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ > 0) wake_.notify_one();
  // Idle threads that have not yet woken may already be spoken for by earlier jobs.
  if (idle_ < jobs_.size() && threads_ < max_threads_) {
    try {
      // Each thread holds the pool, so the pool outlives every thread that still uses it.
      std::thread([self = shared_from_this()] { self->work(); }).detach();
      ++threads_;
    } catch (const std::system_error&) {
      if (threads_ == 0) {
        jobs_.pop_back();
        return false;
      }
    }
  }
  return true;
}

void Workers::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      ++idle_;
      const bool woken = wake_.wait_for(lock, std::chrono::seconds(30), [this] { return !jobs_.empty(); });
      --idle_;
      if (!woken) {
        --threads_;
        return;
      }
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // released before the lock is taken again
    lock.lock();
  }
}

}  // namespace quorvane::shell
