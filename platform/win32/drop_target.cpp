/*
 * Turns OLE drag callbacks into the window's drag events, passing on only drags that carry files.
 * DragEnter reads the file list and records in entered_ whether there was one; DragOver, DragLeave
 * and Drop act on that flag instead of judging the drag afresh. Drop reads the list a second time,
 * since the paths from DragEnter were handed to the event and not kept. Once detach has cleared
 * window_, none of the four raises an event.
 */
#include "platform/win32/drop_target.hpp"

#include <shellapi.h>

#include "platform/win32/wide.hpp"

namespace ovu::platform::win32 {

std::vector<std::string> dropped_paths(IDataObject* data) {
  std::vector<std::string> paths;
  if (data == nullptr) return paths;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return paths;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal != nullptr) {
    auto* drop = static_cast<HDROP>(GlobalLock(medium.hGlobal));
    if (drop != nullptr) {
      // The index 0xFFFFFFFF asks for the number of files instead of a path.
      const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0) continue;
        // The length leaves out the terminator that the call also writes: "C:\a.txt" reports 8,
        // needs a buffer of 9, and is cut back to 8 by the resize.
        std::wstring path(length + 1, L'\0');
        const UINT copied = DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(copied);
        if (!path.empty()) paths.push_back(narrow(path));
      }
      GlobalUnlock(medium.hGlobal);
    }
  }
  // Once GetData has succeeded the medium must be released, even when it held nothing usable.
  ReleaseStgMedium(&medium);
  return paths;
}

DropTarget::DropTarget(HWND window, const WindowEvents& events)
    : window_(window), events_(events) {}

HRESULT DropTarget::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropTarget)) {
    *out = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG DropTarget::AddRef() {
  return ++references_;
}

ULONG DropTarget::Release() {
  const ULONG left = --references_;
  // No member may be touched after the delete, so the count is returned from a local copy.
  if (left == 0) delete this;
  return left;
}

DragPosition DropTarget::client_point(POINTL point) const {
  POINT p{point.x, point.y};
  if (window_ != nullptr) ScreenToClient(window_, &p);
  return {static_cast<double>(p.x), static_cast<double>(p.y)};
}

HRESULT DropTarget::DragEnter(IDataObject* data, DWORD, POINTL point, DWORD* effect) {
  std::vector<std::string> paths =
      window_ != nullptr ? dropped_paths(data) : std::vector<std::string>{};
  entered_ = !paths.empty();
  if (effect != nullptr) *effect = entered_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (entered_ && events_.drag_entered) events_.drag_entered(std::move(paths), client_point(point));
  return S_OK;
}

HRESULT DropTarget::DragOver(DWORD, POINTL point, DWORD* effect) {
  // A detach in the middle of a drag ends it here, so the effect turns to none.
  if (window_ == nullptr) entered_ = false;
  if (effect != nullptr) *effect = entered_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (entered_ && events_.drag_moved) events_.drag_moved(client_point(point));
  return S_OK;
}

HRESULT DropTarget::DragLeave() {
  const bool entered = entered_ && window_ != nullptr;
  entered_ = false;
  if (entered && events_.drag_left) events_.drag_left();
  return S_OK;
}

HRESULT DropTarget::Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) {
  const bool entered = entered_ && window_ != nullptr;
  // Cleared before any event runs, so the next drag starts clean whichever way this one ends.
  entered_ = false;
  std::vector<std::string> paths = entered ? dropped_paths(data) : std::vector<std::string>{};
  if (effect != nullptr) *effect = paths.empty() ? DROPEFFECT_NONE : DROPEFFECT_COPY;
  if (!paths.empty() && events_.dropped) events_.dropped(std::move(paths), client_point(point));
  // Every enter ends in a drop or a leave: a drop that lost its files ends as a leave.
  else if (entered && events_.drag_left)
    events_.drag_left();
  return S_OK;
}

}  // namespace ovu::platform::win32
