#pragma once

// Files dragged onto a window, through OLE drag and drop: the window registers one DropTarget
// (RegisterDragDrop), which tells the window's events about drags that carry files (CF_HDROP)
// and refuses every other drag.

#include <windows.h>

#include <ole2.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace ovu::platform::win32 {

// COM objects end through their own Release, never by a delete through the interface, which
// therefore has no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class DropTarget final : public IDropTarget {
 public:
  // `events` belongs to the window, which outlives its registration.
  DropTarget(HWND window, const WindowEvents& events);
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDropTarget
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL point,
                                      DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL point,
                                 DWORD* effect) override;

  // The window is going: no more events, even from a drag that is still over it.
  void detach() { window_ = nullptr; }

 private:
  ~DropTarget() = default;
  // A screen point as the window's client area sees it, in device pixels.
  DragPosition client_point(POINTL point) const;

  std::atomic<ULONG> references_{1};
  HWND window_;
  const WindowEvents& events_;
  bool entered_ = false;  // the drag over the window carries files
};
#pragma GCC diagnostic pop

// The local paths of the files a drag carries (CF_HDROP); empty when it carries none.
std::vector<std::string> dropped_paths(IDataObject* data);

}  // namespace ovu::platform::win32
