#pragma once
// The owning wrappers for C resources, so no error path releases anything by hand: Unique for a
// pointer, handle or descriptor with one owner, Shared for a reference-counted object. Each
// resource has a one-line alias beside its users, for example
//   using Ipp = Unique<ipp_t*, ippDelete>;
//   using Descriptor = Unique<int, close_descriptor, -1>;
//   template <class T> using GRef = Shared<T, g_object_ref, g_object_unref>;
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace quorvane {

// Move-only. `release_call` is called once with the held value unless that value is `empty`, the
// value that holds nothing: 0 (null) for most resources, -1 for file descriptors and for the
// Windows creators that fail with INVALID_HANDLE_VALUE.
template <class T, auto release_call, std::intptr_t empty = 0>
class Unique {
 public:
  Unique() = default;
  explicit Unique(T value) : value_(value) {}
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  Unique(Unique&& other) noexcept : value_(other.release()) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Unique() { reset(); }

  T get() const { return value_; }
  T operator->() const
    requires std::is_pointer_v<T>
  {
    return value_;
  }
  // For creators that write the new value through an out parameter; releases the old one first.
  T* put() {
    reset();
    return &value_;
  }
  // Gives up ownership without releasing.
  T release() { return std::exchange(value_, none()); }
  void reset(T value = none()) {
    if (value_ != none()) release_call(value_);
    value_ = value;
  }
  explicit operator bool() const { return value_ != none(); }

  static T none() {
    if constexpr (std::is_pointer_v<T>)
      return empty == 0 ? nullptr : reinterpret_cast<T>(empty);
    else
      return static_cast<T>(empty);
  }

 private:
  T value_ = none();
};

// One counted reference to a T. Constructed from a pointer it takes over a reference the caller
// already holds; copies take another (`take_reference`), and each holder gives its own back
// (`drop_reference`).
template <class T, auto take_reference, auto drop_reference>
class Shared {
 public:
  Shared() = default;
  Shared(std::nullptr_t) {}
  explicit Shared(T* pointer) : pointer_(pointer) {}
  Shared(const Shared& other) : pointer_(other.pointer_) {
    if (pointer_) take_reference(pointer_);
  }
  Shared(Shared&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  Shared& operator=(Shared other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~Shared() { reset(); }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  // For creators that write a new reference through an out parameter; drops the old one first.
  T** put() {
    reset();
    return &pointer_;
  }
  void reset() {
    if (pointer_) drop_reference(std::exchange(pointer_, nullptr));
  }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  T* pointer_ = nullptr;
};

}  // namespace quorvane
