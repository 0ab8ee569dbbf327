#pragma once

// WebView2 reports completions and events through one-method COM interfaces ("handlers"). A
// ComCallback is such a handler around a C++ function, so the web view's code reads as calls
// with lambdas instead of a class per event.

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

#include "platform/win32/win_handle.hpp"

namespace ovu::platform::win32 {

template <class Interface, class Invoke = decltype(&Interface::Invoke)>
class ComCallback;

// COM objects are destroyed by their own Release, never through an interface pointer, so the
// interfaces have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface, class Owner, class... Args>
class ComCallback<Interface, HRESULT (STDMETHODCALLTYPE Owner::*)(Args...)> final
    : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;

  ComCallback(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}
  ComCallback(const ComCallback&) = delete;
  ComCallback& operator=(const ComCallback&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The runtime may keep a handler and let it go from a thread of its own.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // The function may drop the runtime's last reference to this handler.
    const auto keep = ComPtr<Interface>::ref(this);
    return function_ ? function_(args...) : S_OK;
  }

 private:
  ~ComCallback() = default;

  std::atomic<ULONG> references_{1};
  const IID iid_;
  Function function_;
};
#pragma GCC diagnostic pop

// A handler of `Interface` (whose IID is `iid`) that runs `function`.
template <class Interface, class Function>
ComPtr<Interface> callback(const IID& iid, Function function) {
  return ComPtr<Interface>::adopt(new ComCallback<Interface>(iid, std::move(function)));
}

}  // namespace ovu::platform::win32
