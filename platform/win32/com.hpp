#pragma once

// Small pieces for writing and calling COM objects.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "platform/win32/win_handle.hpp"

namespace ovu::platform::win32 {

// "0x80004005": how an HRESULT appears in the shell's error texts.
inline std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// The IUnknown part of a COM object of the shell's own that implements one interface: it answers
// IUnknown and `iid`, and deletes itself with its last reference. The runtime may hold and let
// go of such an object from a thread of its own.
//
// The interfaces have no virtual destructor: a COM object is destroyed by its own Release, never
// through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || answers(iid)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;
  // The interfaces besides IUnknown this object is: `iid`, unless a derived class has more (an
  // interface and its bases, all one pointer).
  virtual bool answers(REFIID iid) const { return IsEqualIID(iid, iid_) != 0; }

 private:
  std::atomic<ULONG> references_{1};
  const IID iid_;
};
#pragma GCC diagnostic pop

// WebView2 reports completions and events through one-method COM interfaces ("handlers"). A
// ComCallback is such a handler around a C++ function, so the web view's code reads as calls
// with lambdas instead of a class per event.
template <class Interface, class Invoke = decltype(&Interface::Invoke)>
class ComCallback;

template <class Interface, class Owner, class... Args>
class ComCallback<Interface, HRESULT (STDMETHODCALLTYPE Owner::*)(Args...)> final
    : public ComObject<Interface> {
 public:
  using Function = std::function<HRESULT(Args...)>;

  ComCallback(const IID& iid, Function function)
      : ComObject<Interface>(iid), function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // The function may drop the runtime's last reference to this handler.
    const auto keep = ComPtr<Interface>::ref(this);
    return function_ ? function_(args...) : S_OK;
  }

 private:
  Function function_;
};

// A handler of `Interface` (whose IID is `iid`) that runs `function`.
template <class Interface, class Function>
ComPtr<Interface> callback(const IID& iid, Function function) {
  return ComPtr<Interface>::adopt(new ComCallback<Interface>(iid, std::move(function)));
}

}  // namespace ovu::platform::win32
