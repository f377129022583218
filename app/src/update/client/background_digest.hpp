#pragma once
// A prehashed package's BLAKE2b, computed on a thread of its own while the download goes on, so
// that the hashing overlaps the receiving instead of adding to it. The pieces are copied into
// blocks that the thread takes one at a time; when it falls behind by `max_waiting` blocks the
// download waits for it, so a fast connection cannot pile the package up twice in memory.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "update/client/minisign.hpp"

namespace quorvane::update {

class BackgroundDigest {
 public:
  static constexpr std::size_t block_size = 1 << 20;
  static constexpr std::size_t max_waiting = 8;

  BackgroundDigest();
  ~BackgroundDigest();
  BackgroundDigest(const BackgroundDigest&) = delete;
  BackgroundDigest& operator=(const BackgroundDigest&) = delete;

  void update(std::span<const std::uint8_t> piece);
  // The digest of every piece, once the thread has hashed the last one; the object is spent.
  Digest finish();

 private:
  void hand_over();
  void run();

  PackageDigest digest_;
  std::vector<std::uint8_t> filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> waiting_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace quorvane::update
