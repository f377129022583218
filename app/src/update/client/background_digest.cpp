#include "update/client/background_digest.hpp"

#include <algorithm>
#include <utility>

namespace quorvane::update {

BackgroundDigest::BackgroundDigest() : thread_([this] { run(); }) { filling_.reserve(block_size); }

BackgroundDigest::~BackgroundDigest() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundDigest::update(std::span<const std::uint8_t> piece) {
  while (!piece.empty()) {
    const std::size_t take = std::min(piece.size(), block_size - filling_.size());
    filling_.insert(filling_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
    piece = piece.subspan(take);
    if (filling_.size() == block_size) hand_over();
  }
}

void BackgroundDigest::hand_over() {
  std::vector<std::uint8_t> block;
  block.reserve(block_size);
  std::swap(block, filling_);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return waiting_.size() < max_waiting; });
  waiting_.push_back(std::move(block));
  lock.unlock();
  changed_.notify_all();
}

Digest BackgroundDigest::finish() {
  if (!filling_.empty()) hand_over();
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
  thread_.join();
  return digest_.finish();
}

void BackgroundDigest::run() {
  for (;;) {
    std::vector<std::uint8_t> block;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !waiting_.empty() || finished_; });
      // Everything handed over before the end is hashed; the end comes after the last block.
      if (waiting_.empty()) return;
      block = std::move(waiting_.front());
      waiting_.pop_front();
    }
    changed_.notify_all();
    digest_.update(block);
  }
}

}  // namespace quorvane::update
