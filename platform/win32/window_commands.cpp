// What pages read and change of a window through the window commands, on Win32. State is read
// back from Windows where it keeps it (styles, placement, the system menu); the frame the page
// asked for is kept in flags, from which the styles are made again after each change.

#include <shobjidl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>

#include "platform/win32/monitors.hpp"
#include "platform/win32/native_window.hpp"

namespace ovu::platform::win32 {

namespace {

// The system cursors nearest to each shape, in the order of CursorIcon. Windows has no
// grab, zoom or context-menu cursor of its own. (The IDC_ names are the narrow spelling of the
// resource numbers; LoadCursorW takes the same numbers.)
const std::array<LPSTR, 35> kCursors = {
    IDC_ARROW,    IDC_CROSS,    IDC_HAND,        IDC_ARROW,    IDC_SIZEALL, IDC_IBEAM,
    IDC_WAIT,     IDC_HELP,     IDC_APPSTARTING, IDC_NO,       IDC_ARROW,   IDC_CROSS,
    IDC_IBEAM,    IDC_ARROW,    IDC_ARROW,       IDC_NO,       IDC_HAND,    IDC_HAND,
    IDC_SIZEALL,  IDC_ARROW,    IDC_ARROW,       IDC_SIZEWE,   IDC_SIZENS,  IDC_SIZENESW,
    IDC_SIZENWSE, IDC_SIZENS,   IDC_SIZENWSE,    IDC_SIZENESW, IDC_SIZEWE,  IDC_SIZEWE,
    IDC_SIZENS,   IDC_SIZENESW, IDC_SIZENWSE,    IDC_SIZEWE,   IDC_SIZENS,
};

WPARAM hit_of(ResizeDirection direction) {
  switch (direction) {
    case ResizeDirection::east:
      return HTRIGHT;
    case ResizeDirection::north:
      return HTTOP;
    case ResizeDirection::north_east:
      return HTTOPRIGHT;
    case ResizeDirection::north_west:
      return HTTOPLEFT;
    case ResizeDirection::south:
      return HTBOTTOM;
    case ResizeDirection::south_east:
      return HTBOTTOMRIGHT;
    case ResizeDirection::south_west:
      return HTBOTTOMLEFT;
    case ResizeDirection::west:
      break;
  }
  return HTLEFT;
}

// The taskbar's interface for this process; empty where there is no taskbar (a server core, a
// shell replacement).
template <class Interface>
ComPtr<Interface> taskbar() {
  ComPtr<Interface> list;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, __uuidof(Interface),
                              reinterpret_cast<void**>(list.put())))) {
    return {};
  }
  if (FAILED(list->HrInit())) return {};
  return list;
}

}  // namespace

IconHandle icon_from_image(const Image& image) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  if (pixels == 0 || image.rgba.size() != pixels * 4 || image.width > 0x7FFF ||
      image.height > 0x7FFF) {
    return {};
  }
  const auto width = static_cast<LONG>(image.width);
  const auto height = static_cast<LONG>(image.height);
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;  // rows top to bottom, as the image has them
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  BitmapHandle colour(CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                                       DIB_RGB_COLORS, &bits, nullptr, 0));
  ReleaseDC(nullptr, screen);
  if (!colour || bits == nullptr) return {};
  // Icons take straight (not premultiplied) alpha, in blue, green, red, alpha order.
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < pixels; ++i) {
    out[i * 4 + 0] = image.rgba[i * 4 + 2];
    out[i * 4 + 1] = image.rgba[i * 4 + 1];
    out[i * 4 + 2] = image.rgba[i * 4 + 0];
    out[i * 4 + 3] = image.rgba[i * 4 + 3];
  }
  // With an alpha channel the mask is ignored, but Windows still wants one: all zero (opaque
  // where the alpha says so). Monochrome rows are padded to 16 bits.
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>((width + 15) / 16) * 2 *
                                        static_cast<std::size_t>(height));
  BitmapHandle mask(CreateBitmap(width, height, 1, 1, zeros.data()));
  if (!mask) return {};
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask.get();
  info.hbmColor = colour.get();
  return IconHandle(CreateIconIndirect(&info));
}

// ---- queries

bool NativeWindow::is_closable() const {
  if (!hwnd_) return false;
  HMENU system = GetSystemMenu(hwnd_.get(), FALSE);
  if (system == nullptr) return closable_;
  const UINT state = GetMenuState(system, SC_CLOSE, MF_BYCOMMAND);
  if (state == static_cast<UINT>(-1)) return closable_;
  return (state & (MF_GRAYED | MF_DISABLED)) == 0;
}

bool NativeWindow::is_enabled() const {
  return hwnd_ && IsWindowEnabled(hwnd_.get());
}

bool NativeWindow::is_always_on_top() const {
  return hwnd_ && (GetWindowLongPtrW(hwnd_.get(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

std::optional<Monitor> NativeWindow::current_monitor() const {
  if (!hwnd_) return std::nullopt;
  HMONITOR monitor = MonitorFromWindow(hwnd_.get(), MONITOR_DEFAULTTONULL);
  if (monitor == nullptr) return std::nullopt;
  return monitor_record(monitor);
}

// ---- the frame

void NativeWindow::set_resizable(bool resizable) {
  resizable_ = resizable;
  apply_styles();
}

void NativeWindow::set_maximizable(bool maximizable) {
  maximizable_ = maximizable;
  apply_styles();
}

void NativeWindow::set_minimizable(bool minimizable) {
  minimizable_ = minimizable;
  apply_styles();
}

void NativeWindow::set_closable(bool closable) {
  closable_ = closable;
  apply_closable();
}

// The close button follows the system menu's close command.
void NativeWindow::apply_closable() {
  if (!hwnd_) return;
  HMENU system = GetSystemMenu(hwnd_.get(), FALSE);
  if (system != nullptr) {
    EnableMenuItem(system, SC_CLOSE, MF_BYCOMMAND | (closable_ ? MF_ENABLED : MF_GRAYED));
  }
}

void NativeWindow::set_decorations(bool decorated) {
  decorated_ = decorated;
  apply_styles();
}

void NativeWindow::set_always_on_top(bool on_top) {
  if (!hwnd_) return;
  if (on_top) always_on_bottom_ = false;
  SetWindowPos(hwnd_.get(), on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void NativeWindow::set_always_on_bottom(bool on_bottom) {
  always_on_bottom_ = on_bottom;
  // A topmost window sent to the bottom stops being topmost; from now on every change of the
  // window's place in the stack is sent there too (WM_WINDOWPOSCHANGING).
  if (hwnd_ && on_bottom) {
    SetWindowPos(hwnd_.get(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

void NativeWindow::set_fullscreen(bool fullscreen) {
  HWND hwnd = hwnd_.get();
  if (hwnd == nullptr || fullscreen == fullscreen_.has_value()) return;
  if (fullscreen) {
    Restore restore;
    restore.maximized = IsZoomed(hwnd) != FALSE;
    // From the restored frame, so leaving full screen finds the window as it was before.
    if (restore.maximized) ShowWindow(hwnd, SW_RESTORE);
    restore.placement.length = sizeof restore.placement;
    GetWindowPlacement(hwnd, &restore.placement);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info)) return;
    fullscreen_ = restore;
    apply_styles();
    const RECT& m = info.rcMonitor;
    SetWindowPos(hwnd, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED | SWP_NOACTIVATE);
    return;
  }
  Restore restore = *fullscreen_;
  fullscreen_.reset();
  apply_styles();
  // Back to the frame it had, without showing a window that was hidden meanwhile.
  if (!IsWindowVisible(hwnd))
    restore.placement.showCmd = SW_HIDE;
  else if (restore.placement.showCmd != SW_SHOWMINIMIZED)
    restore.placement.showCmd = SW_SHOWNOACTIVATE;
  SetWindowPlacement(hwnd, &restore.placement);
  if (restore.maximized && IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_MAXIMIZE);
}

void NativeWindow::set_focusable(bool focusable) {
  focusable_ = focusable;
  apply_styles();
}

void NativeWindow::set_skip_taskbar(bool skip) {
  skip_taskbar_ = skip;
  apply_taskbar_tab();
}

// The taskbar adds a button again each time a window is shown: this runs after every show.
void NativeWindow::apply_taskbar_tab() {
  if (!hwnd_ || !IsWindowVisible(hwnd_.get())) return;
  if (auto list = taskbar<ITaskbarList>()) {
    if (skip_taskbar_) {
      list->DeleteTab(hwnd_.get());
    } else {
      list->AddTab(hwnd_.get());
    }
  }
}

void NativeWindow::set_visible_on_all_workspaces(bool) {
  // Windows' virtual desktops give apps no such switch.
}

void NativeWindow::set_enabled(bool enabled) {
  if (hwnd_) EnableWindow(hwnd_.get(), enabled ? TRUE : FALSE);
}

// ---- the pointer

Status NativeWindow::set_cursor_grab(bool grab) {
  if (!hwnd_) return error("runtime error: the window is closed");
  if (!grab) {
    if (cursor_grabbed_) ClipCursor(nullptr);
    cursor_grabbed_ = false;
    return ok_status();
  }
  if (!IsWindowVisible(hwnd_.get())) return error("runtime error: the window is not shown");
  cursor_grabbed_ = true;
  if (!apply_cursor_clip()) {
    cursor_grabbed_ = false;
    return error("runtime error: the cursor could not be confined to the window (" +
                 std::to_string(GetLastError()) + ")");
  }
  return ok_status();
}

bool NativeWindow::apply_cursor_clip() {
  if (!hwnd_ || !cursor_grabbed_) return true;
  // Only while the window is the one the user works in: a confined cursor would keep the user
  // out of every other window. It is confined again when the window comes forward.
  if (GetForegroundWindow() != hwnd_.get()) return true;
  RECT client{};
  GetClientRect(hwnd_.get(), &client);
  MapWindowPoints(hwnd_.get(), nullptr, reinterpret_cast<POINT*>(&client), 2);
  return ClipCursor(&client) != FALSE;
}

void NativeWindow::apply_cursor() {
  if (!hwnd_) return;
  POINT p{};
  if (!GetCursorPos(&p) || WindowFromPoint(p) != hwnd_.get()) return;
  HCURSOR cursor = nullptr;
  if (cursor_visible_) {
    const auto id = reinterpret_cast<ULONG_PTR>(kCursors[static_cast<std::size_t>(cursor_icon_)]);
    cursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(id));
  }
  SetCursor(cursor);
}

void NativeWindow::set_cursor_visible(bool visible) {
  cursor_visible_ = visible;
  apply_cursor();
}

void NativeWindow::set_cursor_icon(CursorIcon icon) {
  cursor_icon_ = icon;
  apply_cursor();
}

void NativeWindow::set_ignore_cursor_events(bool ignore) {
  ignore_cursor_events_ = ignore;
  apply_styles();
}

void NativeWindow::set_cursor_position(PhysicalPosition position) {
  if (!hwnd_) return;
  POINT p{position.x, position.y};
  if (ClientToScreen(hwnd_.get(), &p)) SetCursorPos(p.x, p.y);
}

// ---- size and place

void NativeWindow::set_size(PhysicalSize inner) {
  if (!hwnd_) return;
  const SIZE outer =
      outer_for_client({static_cast<LONG>(std::min<std::uint32_t>(inner.width, LONG_MAX)),
                        static_cast<LONG>(std::min<std::uint32_t>(inner.height, LONG_MAX))},
                       dpi());
  SetWindowPos(hwnd_.get(), nullptr, 0, 0, outer.cx, outer.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void NativeWindow::set_size_constraints(const SizeConstraints& constraints) {
  constraints_ = constraints;
  HWND hwnd = hwnd_.get();
  if (hwnd == nullptr || fullscreen_ || IsIconic(hwnd) || IsZoomed(hwnd)) return;
  // The window takes the new limits at once, not at the user's next resize.
  RECT frame{};
  GetWindowRect(hwnd, &frame);
  WINDOWPOS pos{};
  pos.cx = frame.right - frame.left;
  pos.cy = frame.bottom - frame.top;
  clamp_to_limits(pos);
  if (pos.cx != frame.right - frame.left || pos.cy != frame.bottom - frame.top) {
    SetWindowPos(hwnd, nullptr, 0, 0, pos.cx, pos.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void NativeWindow::set_position(PhysicalPosition outer) {
  if (!hwnd_) return;
  SetWindowPos(hwnd_.get(), nullptr, outer.x, outer.y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void NativeWindow::center() {
  if (!hwnd_) return;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(MonitorFromWindow(hwnd_.get(), MONITOR_DEFAULTTONEAREST), &info)) {
    centre_in(info.rcWork);
  }
}

// ---- state

void NativeWindow::maximize() {
  if (hwnd_) ShowWindow(hwnd_.get(), SW_MAXIMIZE);
}

void NativeWindow::unmaximize() {
  if (hwnd_ && IsZoomed(hwnd_.get())) ShowWindow(hwnd_.get(), SW_RESTORE);
}

void NativeWindow::minimize() {
  if (hwnd_) ShowWindow(hwnd_.get(), SW_MINIMIZE);
}

void NativeWindow::unminimize() {
  if (hwnd_ && IsIconic(hwnd_.get())) ShowWindow(hwnd_.get(), SW_RESTORE);
}

void NativeWindow::show() {
  want_visible_ = true;
  if (!hwnd_) return;
  const bool activate = focusable_ && (focus_on_show_ || shown_once_);
  int command = activate ? SW_SHOW : SW_SHOWNA;
  // The first show is where the options' maximized state applies.
  if (!shown_once_ && want_maximized_) command = SW_SHOWMAXIMIZED;
  shown_once_ = true;
  ShowWindow(hwnd_.get(), command);
  apply_taskbar_tab();
}

void NativeWindow::hide() {
  want_visible_ = false;
  if (hwnd_) ShowWindow(hwnd_.get(), SW_HIDE);
}

void NativeWindow::focus() {
  HWND hwnd = hwnd_.get();
  if (hwnd == nullptr || !focusable_) return;
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  BringWindowToTop(hwnd);
  SetForegroundWindow(hwnd);
}

void NativeWindow::set_background_color(std::optional<Color> color) {
  background_ = color;
  if (hwnd_) InvalidateRect(hwnd_.get(), nullptr, TRUE);
}

void NativeWindow::set_theme(std::optional<Theme> theme) {
  forced_theme_ = theme;
  report_theme();
}

void NativeWindow::set_icon(const Image& image) {
  if (!hwnd_) return;
  IconHandle icon = icon_from_image(image);
  if (!icon) return;
  SendMessageW(hwnd_.get(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon.get()));
  SendMessageW(hwnd_.get(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon.get()));
  // The window no longer shows the old one.
  icon_ = std::move(icon);
}

void NativeWindow::request_user_attention(std::optional<UserAttention> kind) {
  if (!hwnd_) return;
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = hwnd_.get();
  if (!kind) {
    flash.dwFlags = FLASHW_STOP;
  } else if (*kind == UserAttention::critical) {
    // Caption and taskbar button until the window comes to the foreground.
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    flash.uCount = UINT_MAX;
  } else {
    flash.dwFlags = FLASHW_TRAY;
    flash.uCount = 4;
  }
  FlashWindowEx(&flash);
}

// ---- moves and resizes driven by the mouse

Status NativeWindow::start_frame_drag(WPARAM hit) {
  if (!hwnd_) return error("runtime error: the window is closed");
  // The primary button is the right one when the user swapped them; GetAsyncKeyState reads the
  // physical buttons.
  const int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if ((GetAsyncKeyState(primary) & 0x8000) == 0) {
    return error("runtime error: the primary mouse button is not pressed");
  }
  POINT p{};
  GetCursorPos(&p);
  // The page's web view holds the capture; Windows' own move or size loop takes over from the
  // frame part named by `hit`, as if the user had pressed there.
  ReleaseCapture();
  PostMessageW(hwnd_.get(), WM_NCLBUTTONDOWN, hit, MAKELPARAM(p.x, p.y));
  return ok_status();
}

Status NativeWindow::start_dragging() {
  return start_frame_drag(HTCAPTION);
}

Status NativeWindow::start_resize_dragging(ResizeDirection direction) {
  // A window the user may not resize has no edges to drag.
  if (hwnd_ && !resizable_) return ok_status();
  return start_frame_drag(hit_of(direction));
}

// ---- the taskbar and capture

void NativeWindow::set_progress(std::optional<ProgressState> state,
                                std::optional<std::uint64_t> percent) {
  std::optional<int> flags;
  if (state) {
    switch (*state) {
      case ProgressState::none:
        flags = TBPF_NOPROGRESS;
        break;
      case ProgressState::normal:
        flags = TBPF_NORMAL;
        break;
      case ProgressState::indeterminate:
        flags = TBPF_INDETERMINATE;
        break;
      case ProgressState::paused:
        flags = TBPF_PAUSED;
        break;
      case ProgressState::error:
        flags = TBPF_ERROR;
        break;
    }
  }
  set_taskbar_progress(flags, percent);
}

void NativeWindow::set_taskbar_progress(std::optional<int> state,
                                        std::optional<std::uint64_t> percent) {
  if (!hwnd_) return;
  auto list = taskbar<ITaskbarList3>();
  if (!list) return;
  if (state) list->SetProgressState(hwnd_.get(), static_cast<TBPFLAG>(*state));
  if (percent) list->SetProgressValue(hwnd_.get(), std::min<std::uint64_t>(*percent, 100), 100);
}

void NativeWindow::set_overlay_icon(const std::optional<Image>& image) {
  if (!hwnd_) return;
  auto list = taskbar<ITaskbarList3>();
  if (!list) return;
  IconHandle icon = image ? icon_from_image(*image) : IconHandle();
  list->SetOverlayIcon(hwnd_.get(), icon.get(), L"");
  overlay_icon_ = std::move(icon);
}

bool NativeWindow::protect_content(bool protect) {
  if (!hwnd_) return false;
  if (!protect) return SetWindowDisplayAffinity(hwnd_.get(), WDA_NONE) != FALSE;
  // Excluding the window from capture came with Windows 10 2004; before, it shows black.
  if (SetWindowDisplayAffinity(hwnd_.get(), WDA_EXCLUDEFROMCAPTURE)) return true;
  return SetWindowDisplayAffinity(hwnd_.get(), WDA_MONITOR) != FALSE;
}

}  // namespace ovu::platform::win32
