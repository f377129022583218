#pragma once
// WebView2 reports through small COM handler objects; this builds one from a callable, taking
// the argument types from the interface's own Invoke.
#include <windows.h>

#include <functional>
#include <utility>

#include "shell/win32/com_object.hpp"
#include "shell/win32/com_ptr.hpp"

namespace quorvane::shell::win32 {

namespace detail {

template <class Interface, class Method>
class Handler;

template <class Interface, class Owner, class... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Owner::*)(Args...)> final
    : public ComObject<Handler<Interface, HRESULT (STDMETHODCALLTYPE Owner::*)(Args...)>, Interface> {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> function)
      : ComObject<Handler, Interface>(iid), function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  std::function<HRESULT(Args...)> function_;
};

}  // namespace detail

template <class Interface, class Function>
ComPtr<Interface> make_handler(const IID& iid, Function&& function) {
  using Implementation = detail::Handler<Interface, decltype(&Interface::Invoke)>;
  return ComPtr<Interface>(new Implementation(iid, std::forward<Function>(function)));
}

}  // namespace quorvane::shell::win32
