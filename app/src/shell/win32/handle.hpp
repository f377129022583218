/*
 * Ties the release of a resource to the life of one object. Unique can be moved but not copied and
 * passes its value to the closing function in its template argument; ComPtr counts references, so
 * a copy adds one and the end of a copy drops one. In both, put() empties the wrapper and gives
 * out its address for calls that return a resource through a pointer.
 */
#pragma once
// Owning wrappers for Windows handles and COM pointers, so no error path releases by hand.
#include <windows.h>
#include <objbase.h>

#include <utility>

namespace quorvane::shell::win32 {

// T{} means empty and is not closed. A creator that reports failure in another way needs its
// result converted first, as file_handle does.
template <class T, auto close>
class Unique {
 public:
  Unique() = default;
  explicit Unique(T value) : value_(value) {}
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  Unique(Unique&& other) noexcept : value_(std::exchange(other.value_, T{})) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, T{}));
    return *this;
  }
  ~Unique() { reset(); }

  T get() const { return value_; }
  T* put() {
    reset();
    return &value_;
  }
  // Gives up ownership without closing; the caller has to close the value.
  T release() { return std::exchange(value_, T{}); }
  // Must not be given the value already held, which would be closed and then kept.
  void reset(T value = T{}) {
    if (value_ != T{}) close(value_);
    value_ = value;
  }
  explicit operator bool() const { return value_ != T{}; }

 private:
  T value_{};
};

inline void close_handle(HANDLE handle) { CloseHandle(handle); }
inline void delete_gdi_object(HGDIOBJ object) { DeleteObject(object); }
inline void free_local(HLOCAL memory) { LocalFree(memory); }
inline void free_library(HMODULE module) { FreeLibrary(module); }

using UniqueHandle = Unique<HANDLE, close_handle>;
using UniqueIcon = Unique<HICON, DestroyIcon>;
using UniqueMenu = Unique<HMENU, DestroyMenu>;
using UniqueBitmap = Unique<HBITMAP, delete_gdi_object>;
using UniqueLocal = Unique<HLOCAL, free_local>;
using UniqueLibrary = Unique<HMODULE, free_library>;

// File-like creators report failure as INVALID_HANDLE_VALUE, the rest as null.
inline UniqueHandle file_handle(HANDLE handle) {
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// A function exported by a module loaded at run time, or null.
template <class Function>
Function procedure(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes over a reference the caller already owns.
  static ComPtr adopt(T* pointer) {
    ComPtr result;
    result.pointer_ = pointer;
    return result;
  }
  ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
    if (pointer_) pointer_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  // Taken by value: the old reference leaves with the parameter, and assigning a pointer to itself
  // is harmless.
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  T** put() {
    reset();
    return &pointer_;
  }
  void reset() {
    // The field is cleared before Release, so code that Release runs finds this pointer already
    // empty.
    if (pointer_) std::exchange(pointer_, nullptr)->Release();
  }
  explicit operator bool() const { return pointer_ != nullptr; }

  template <class U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> result;
    // QueryInterface adds the reference that the result then owns, and leaves null when the
    // interface is not supported.
    if (pointer_) pointer_->QueryInterface(iid, reinterpret_cast<void**>(result.put()));
    return result;
  }

 private:
  T* pointer_ = nullptr;
};

// Memory the COM task allocator handed us (strings from WebView2 getters).
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { CoTaskMemFree(text_); }
  LPWSTR* put() {
    // Clearing the field first means a getter that fails without writing leaves an empty string,
    // not a freed one.
    CoTaskMemFree(std::exchange(text_, nullptr));
    return &text_;
  }
  const wchar_t* get() const { return text_ ? text_ : L""; }

 private:
  LPWSTR text_ = nullptr;
};

}  // namespace quorvane::shell::win32
