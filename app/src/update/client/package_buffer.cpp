#include "update/client/package_buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace quorvane::update {

PackageBuffer::PackageBuffer(PackageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PackageBuffer& PackageBuffer::operator=(PackageBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

PackageBuffer::~PackageBuffer() { std::free(data_); }

bool PackageBuffer::grow_to(std::size_t capacity) {
  auto* grown = static_cast<std::uint8_t*>(std::realloc(data_, capacity));
  if (grown == nullptr) return false;
  data_ = grown;
  capacity_ = capacity;
  return true;
}

bool PackageBuffer::reserve(std::size_t total) { return total <= capacity_ || grow_to(total); }

bool PackageBuffer::append(std::span<const std::uint8_t> piece) {
  if (piece.empty()) return true;
  if (piece.size() > SIZE_MAX - size_) return false;
  const std::size_t needed = size_ + piece.size();
  if (needed > capacity_) {
    std::size_t capacity = capacity_ < 64 * 1024 ? 64 * 1024 : capacity_;
    while (capacity < needed) capacity = capacity > SIZE_MAX / 2 ? needed : capacity * 2;
    if (!grow_to(capacity) && !grow_to(needed)) return false;
  }
  std::memcpy(data_ + size_, piece.data(), piece.size());
  size_ = needed;
  return true;
}

void PackageBuffer::shrink_to_fit() {
  if (size_ == capacity_) return;
  if (size_ == 0) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    return;
  }
  grow_to(size_);
}

}  // namespace quorvane::update
