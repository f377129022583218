#include "journal/journal.hpp"

#include <algorithm>
#include <future>

#include "journal/limits.hpp"

namespace quorvane::journal {

Journal::Journal(Store store) : store_(std::move(store)), writer_([this] { write_loop(); }) {}

Journal::~Journal() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queue_changed_.notify_all();
  writer_.join();
}

void Journal::append(AppendRequest request, Done done) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back({std::move(request), std::move(done)});
  }
  queue_changed_.notify_all();
}

AppendResult Journal::append_and_wait(AppendRequest request) {
  std::promise<AppendResult> answer;
  auto result = answer.get_future();
  append(std::move(request), [&answer](AppendResult r) { answer.set_value(std::move(r)); });
  return result.get();
}

void Journal::write_loop() {
  for (;;) {
    std::vector<Queued> group;
    {
      std::unique_lock lock(queue_mutex_);
      queue_changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      while (!queue_.empty() && group.size() < max_group) {
        group.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      writing_ = group.size();
    }
    std::vector<AppendRequest> requests;
    requests.reserve(group.size());
    for (auto& queued : group) requests.push_back(std::move(queued.request));
    std::vector<AppendResult> results;
    {
      std::lock_guard lock(store_mutex_);
      results = store_.append(requests);
      // A group that could not be written is tried record by record, so one record that cannot
      // fit (a nearly full disk) does not fail the others with it.
      if (requests.size() > 1 && !results.front() && is_write_failure(results.front().error()))
        for (std::size_t i = 0; i < requests.size(); ++i) results[i] = std::move(store_.append({&requests[i], 1}).front());
    }
    // The count goes out before the answers, so whoever hears "kept" can already read it.
    notify_pending();
    for (std::size_t i = 0; i < group.size(); ++i)
      if (group[i].done) group[i].done(std::move(results[i]));
    {
      std::lock_guard lock(queue_mutex_);
      writing_ = 0;
    }
    queue_changed_.notify_all();
  }
}

bool Journal::wait_for_appends(std::chrono::milliseconds limit) {
  std::unique_lock lock(queue_mutex_);
  return queue_changed_.wait_for(lock, limit, [this] { return queue_.empty() && writing_ == 0; });
}

std::expected<nlohmann::json, std::string> Journal::pending(const std::string& origin, const std::string& stream,
                                                            std::uint64_t after_seq, std::uint64_t limit) {
  std::lock_guard lock(store_mutex_);
  return store_.pending(origin, stream, after_seq, limit);
}

std::expected<std::uint64_t, std::string> Journal::ack(const std::string& origin, const std::string& stream,
                                                       std::uint64_t through_seq) {
  std::expected<std::uint64_t, std::string> removed;
  {
    std::lock_guard lock(store_mutex_);
    removed = store_.ack(origin, stream, through_seq);
  }
  if (removed && *removed > 0) notify_pending();
  return removed;
}

std::expected<nlohmann::json, std::string> Journal::stats(const std::string& origin) {
  std::lock_guard lock(store_mutex_);
  const auto streams = store_.stats(origin);
  if (!streams) return std::unexpected(streams.error());
  auto list = nlohmann::json::array();
  for (const auto& s : *streams)
    list.push_back({{"stream", s.stream}, {"pending", s.pending}, {"oldest_at", s.oldest_at}, {"bytes", s.bytes}});
  return nlohmann::json{{"streams", std::move(list)}, {"bytes", store_.bytes(origin)}, {"capacity", store_.capacity()}};
}

void Journal::on_pending_changed(std::function<void(std::uint64_t)> listener) {
  {
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
  }
  notify_pending();
}

void Journal::notify_pending() {
  // Counted under the listener's lock: an ack and a write that end at once are heard in the order
  // they were counted, so the last count heard is the true one.
  std::lock_guard lock(listener_mutex_);
  if (listener_) listener_(pending_total());
}

std::uint64_t Journal::pending_total() {
  std::lock_guard lock(store_mutex_);
  return store_.pending_total();
}

nlohmann::json Journal::summary() {
  std::lock_guard lock(store_mutex_);
  auto out = nlohmann::json::object();
  for (const auto& origin : store_.origins()) {
    const auto streams = store_.stats(origin);
    if (!streams) continue;
    auto& entry = out[origin];
    for (const auto& s : *streams) entry[s.stream] = {{"pending", s.pending}, {"bytes", s.bytes}, {"oldest_at", s.oldest_at}};
  }
  return out;
}

std::uint64_t Journal::syncs() {
  std::lock_guard lock(store_mutex_);
  return store_.syncs();
}

std::optional<Damage> Journal::damage() {
  std::lock_guard lock(store_mutex_);
  return store_.damage();
}

}  // namespace quorvane::journal
