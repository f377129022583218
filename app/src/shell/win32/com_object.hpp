#pragma once
// The IUnknown part of the program's own COM objects: a reference count, and answers for IUnknown
// and for the one interface the object implements. `Derived` is the implementing class, so that
// the last Release deletes the whole object.
#include <windows.h>

#include <atomic>

namespace quorvane::shell::win32 {

template <class Derived, class Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  // Created with one reference, which the creator owns.
  explicit ComObject(const IID& iid) : iid_(iid) {}
  ~ComObject() = default;

 private:
  const IID iid_;
  std::atomic<ULONG> references_{1};
};

}  // namespace quorvane::shell::win32
