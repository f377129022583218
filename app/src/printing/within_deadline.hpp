#pragma once
// Waiting a bounded time for a call that takes no deadline of its own (a host name lookup): the
// call runs on a thread of its own, and one given up on ends by itself and drops its result.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace quorvane::printing {

// The result of `work` once it has returned, nullopt when it has not by `deadline`.
template <class T>
std::optional<T> run_within(std::function<T()> work, std::chrono::steady_clock::time_point deadline) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> result;
  };
  const auto outcome = std::make_shared<Outcome>();
  try {
    std::thread([outcome, work = std::move(work)] {
      T value = work();
      const std::scoped_lock lock(outcome->mutex);
      outcome->result.emplace(std::move(value));
      outcome->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(outcome->mutex);
  if (!outcome->done.wait_until(lock, deadline, [&] { return outcome->result.has_value(); })) return std::nullopt;
  return std::move(outcome->result);
}

}  // namespace quorvane::printing
