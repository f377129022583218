#pragma once
// WebView2 reports through small COM handler objects; this builds one from a callable, taking
// the argument types from the interface's own Invoke.
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

#include "shell/win32/com_ptr.hpp"

namespace quorvane::shell::win32 {

namespace detail {

template <class Interface, class Method>
class Handler;

template <class Interface, class Owner, class... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Owner::*)(Args...)> final : public Interface {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> function)
      : iid_(iid), function_(std::move(function)) {}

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
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  const IID iid_;
  std::function<HRESULT(Args...)> function_;
  std::atomic<ULONG> references_{1};
};

}  // namespace detail

template <class Interface, class Function>
ComPtr<Interface> make_handler(const IID& iid, Function&& function) {
  using Implementation = detail::Handler<Interface, decltype(&Interface::Invoke)>;
  return ComPtr<Interface>(new Implementation(iid, std::forward<Function>(function)));
}

}  // namespace quorvane::shell::win32
