#pragma once
// COM interface pointers and strings from the COM task allocator, as WebView2 hands them out.
#include <windows.h>
#include <objbase.h>

#include "common/handle.hpp"

namespace quorvane::shell::win32 {

inline void add_reference(IUnknown* object) { object->AddRef(); }
inline void drop_reference(IUnknown* object) { object->Release(); }

// A COM interface pointer holding one reference; constructed from a pointer it takes over a
// reference the caller already owns.
template <class T>
using ComPtr = Shared<T, add_reference, drop_reference>;

// The same object through another of its interfaces, or null.
template <class U, class T>
ComPtr<U> query(const ComPtr<T>& object, const IID& iid) {
  ComPtr<U> result;
  if (object) object->QueryInterface(iid, reinterpret_cast<void**>(result.put()));
  return result;
}

inline void free_task_memory(LPWSTR text) { CoTaskMemFree(text); }

// A string the COM task allocator handed us (from WebView2 getters); reads as empty while unset.
class CoString {
 public:
  LPWSTR* put() { return text_.put(); }
  const wchar_t* get() const { return text_ ? text_.get() : L""; }

 private:
  Unique<LPWSTR, free_task_memory> text_;
};

}  // namespace quorvane::shell::win32
