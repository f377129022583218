#pragma once
// The one buffer a downloaded package lives in. It grows with realloc, which large blocks move
// without copying on Linux, so a package is never held twice while it arrives.
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvane::update {

class PackageBuffer {
 public:
  PackageBuffer() = default;
  PackageBuffer(PackageBuffer&& other) noexcept;
  PackageBuffer& operator=(PackageBuffer&& other) noexcept;
  PackageBuffer(const PackageBuffer&) = delete;
  PackageBuffer& operator=(const PackageBuffer&) = delete;
  ~PackageBuffer();

  // Makes room for `total` bytes in all; false when that much memory is not available.
  bool reserve(std::size_t total);
  // Appends a piece; false when memory runs out (the buffer is unchanged then).
  bool append(std::span<const std::uint8_t> piece);
  // Gives back the room that was reserved but not filled.
  void shrink_to_fit();

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  bool grow_to(std::size_t capacity);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quorvane::update
