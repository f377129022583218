#pragma once
// Owning handles for GLib objects, so no error path has to remember a release.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace quorvane::shell::gtk {

// Holds one reference to a GObject (taking over the reference it is given).
template <typename T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* object) : object_(object) {}
  GRef(const GRef& other) : object_(other.object_ ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_) g_object_unref(object_);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* p) const { g_bytes_unref(p); }
};
using GBytesRef = std::unique_ptr<GBytes, GBytesDeleter>;

struct GErrorDeleter {
  void operator()(GError* p) const { g_error_free(p); }
};
using GErrorRef = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace quorvane::shell::gtk
