#pragma once
// Worker threads for page calls that may block (printing holds its thread for seconds): a few
// threads started on demand, ending when idle, fed from one queue.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvane::shell {

class Workers : public std::enable_shared_from_this<Workers> {
 public:
  static std::shared_ptr<Workers> create(std::size_t max_threads);

  // Queues `job`; false when no thread could run it (none exists and none could be started).
  bool submit(std::function<void()> job);

 private:
  explicit Workers(std::size_t max_threads) : max_threads_(max_threads) {}
  void work();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

}  // namespace quorvane::shell
