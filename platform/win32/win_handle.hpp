#pragma once

// Owning holders for COM interfaces and Win32 handles, so every early return releases what it
// took. The two words are those of the GTK backend's GObjectPtr: `adopt` takes over a reference
// or handle the caller owns, `ref` adds a reference of its own to one it merely borrows.

#include <windows.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace ovu::platform::win32 {

// Holds one reference to a COM object.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  static ComPtr adopt(T* object) {
    ComPtr p;
    p.object_ = object;
    return p;
  }
  static ComPtr ref(T* object) {
    if (object != nullptr) object->AddRef();
    return adopt(object);
  }

  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_ != nullptr) object_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (T* old = std::exchange(object_, nullptr)) old->Release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For out-parameters ("T** result"): releases what is held first.
  T** put() {
    reset();
    return &object_;
  }
  T* release() { return std::exchange(object_, nullptr); }

  // The same object under another interface; empty when it does not have it.
  template <class U>
  ComPtr<U> query() const {
    ComPtr<U> other;
    if (object_ != nullptr)
      object_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(other.put()));
    return other;
  }
  // The same, for interfaces whose IID the compiler does not know (WebView2's): `iid` is U's.
  template <class U>
  ComPtr<U> as(REFIID iid) const {
    ComPtr<U> other;
    if (object_ != nullptr) object_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  T* object_ = nullptr;
};

// One deleter per kind of handle; each tolerates the empty handle.
struct WindowDeleter {
  void operator()(HWND window) const { ::DestroyWindow(window); }
};
struct MenuDeleter {
  void operator()(HMENU menu) const { ::DestroyMenu(menu); }
};
struct IconDeleter {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { ::DeleteObject(bitmap); }
};
struct BrushDeleter {
  void operator()(HBRUSH brush) const { ::DeleteObject(brush); }
};
struct AcceleratorTableDeleter {
  void operator()(HACCEL table) const { ::DestroyAcceleratorTable(table); }
};
struct KernelHandleDeleter {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
struct CoTaskMemDeleter {
  void operator()(void* memory) const { ::CoTaskMemFree(memory); }
};
struct LibraryDeleter {
  void operator()(HMODULE module) const { ::FreeLibrary(module); }
};

// Handles are pointers to opaque structs, so unique_ptr holds them as they are.
template <class Handle, class Deleter>
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<Handle>, Deleter>;

using WindowHandle = UniqueHandle<HWND, WindowDeleter>;
using MenuHandle = UniqueHandle<HMENU, MenuDeleter>;
using IconHandle = UniqueHandle<HICON, IconDeleter>;
using BitmapHandle = UniqueHandle<HBITMAP, BitmapDeleter>;
using BrushHandle = UniqueHandle<HBRUSH, BrushDeleter>;
using AcceleratorTable = UniqueHandle<HACCEL, AcceleratorTableDeleter>;
using KernelHandle = UniqueHandle<HANDLE, KernelHandleDeleter>;
using LibraryHandle = UniqueHandle<HMODULE, LibraryDeleter>;
// Memory a system call allocated with CoTaskMemAlloc (SHGetKnownFolderPath's path, say).
template <class T>
using CoTaskMemPtr = std::unique_ptr<T, CoTaskMemDeleter>;

}  // namespace ovu::platform::win32
