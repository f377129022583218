#include "devices/stream/byte_stream.hpp"

#include <algorithm>

namespace quorvane::devices {

ByteStream::ByteStream(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::size_t ByteStream::wait_for_room() {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return ended_ || buffer_.size() < capacity_; });
  return ended_ ? 0 : capacity_ - buffer_.size();
}

std::size_t ByteStream::wait_for_room(std::size_t at_least) {
  const auto wanted = std::min(at_least, capacity_);
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this, wanted] { return ended_ || capacity_ - std::min(capacity_, buffer_.size()) >= wanted; });
  return ended_ ? 0 : capacity_ - buffer_.size();
}

bool ByteStream::page_should_be_woken() const {
  return !held_ && !wake_pending_ && !buffer_.empty() && in_flight_ < capacity_;
}

bool ByteStream::put(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (ended_ || bytes.empty()) return false;
  const auto room = capacity_ - std::min(capacity_, buffer_.size());
  const auto taken = std::min(room, bytes.size());
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
  data_.notify_all();
  if (!page_should_be_woken()) return false;
  wake_pending_ = true;
  return true;
}

std::vector<std::uint8_t> ByteStream::take_for_page() {
  std::lock_guard lock(mutex_);
  wake_pending_ = false;
  if (held_ || in_flight_ >= capacity_) return {};
  const auto count = std::min(buffer_.size(), capacity_ - in_flight_);
  std::vector<std::uint8_t> out(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
  in_flight_ += count;
  if (count) room_.notify_all();
  return out;
}

bool ByteStream::acknowledge(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  in_flight_ -= std::min(in_flight_, bytes);
  if (!page_should_be_woken()) return false;
  wake_pending_ = true;
  return true;
}

void ByteStream::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
  buffer_.clear();
  room_.notify_all();
}

void ByteStream::release_hold() {
  std::lock_guard lock(mutex_);
  held_ = false;
}

std::optional<std::vector<std::uint8_t>> ByteStream::take_held(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!data_.wait_until(lock, deadline, [this] { return ended_ || !buffer_.empty(); }) || buffer_.empty()) return {};
  std::vector<std::uint8_t> out;
  out.swap(buffer_);
  room_.notify_all();
  return out;
}

void ByteStream::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  room_.notify_all();
  data_.notify_all();
}

bool ByteStream::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::size_t ByteStream::buffered() const {
  std::lock_guard lock(mutex_);
  return buffer_.size();
}

std::size_t ByteStream::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

}  // namespace quorvane::devices
