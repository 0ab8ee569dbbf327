/*
 * Implements a top-level Win32 window that hosts web views and reports its changes to the
 * application through callbacks. A window is made in two steps, the object and then its native
 * handle, and its messages pass from window_proc to handle, which calls the report_ functions.
 * Those compare against stored last values and stay silent until created_ is set, so making a
 * window raises no resize, move, focus or theme events. Size limits are kept in device pixels and
 * rescaled when the DPI changes. on_destroy empties hwnd_, after which queries give empty answers.
 */
#include "platform/win32/native_window.hpp"

#include <dwmapi.h>

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "platform/win32/drop_target.hpp"
#include "platform/win32/monitors.hpp"
#include "platform/win32/native_menu.hpp"
#include "platform/win32/native_webview.hpp"
#include "platform/win32/wide.hpp"

namespace ovu::platform::win32 {

namespace {

// The window being made: Windows sends WM_GETMINMAXINFO before WM_NCCREATE, so the procedure
// finds its object here until the window's own slot holds it.
thread_local NativeWindow* g_creating = nullptr;

// Logical to device pixels, where 96 DPI is a scale of one: 800 at 144 DPI gives 1200. A size
// below one logical pixel counts as one.
LONG physical(double logical, UINT dpi) {
  return static_cast<LONG>(std::lround(std::max(logical, 1.0) * dpi / USER_DEFAULT_SCREEN_DPI));
}

// No value means no limit on that side, so an absent limit must stay absent and not turn into
// zero.
std::optional<std::uint32_t> physical_limit(const std::optional<double>& logical, UINT dpi) {
  if (!logical) return std::nullopt;
  return static_cast<std::uint32_t>(physical(*logical, dpi));
}

// Moves a pixel value from one DPI to another, with rounding: 600 at 144 DPI becomes 400 at 96. A
// source DPI of zero leaves the value alone, which avoids the division.
std::optional<std::uint32_t> rescaled(std::optional<std::uint32_t> value, UINT from, UINT to) {
  if (!value || from == 0) return value;
  return static_cast<std::uint32_t>(std::lround(static_cast<double>(*value) * to / from));
}

// The results are unsigned, so an inverted rectangle is cut to zero here; without that, a width of
// -1 would wrap to a huge number.
PhysicalSize size_of(const RECT& r) {
  return {static_cast<std::uint32_t>(std::max<LONG>(r.right - r.left, 0)),
          static_cast<std::uint32_t>(std::max<LONG>(r.bottom - r.top, 0))};
}

}  // namespace

// A value of 0 means dark. If the value is missing or can't be read, the result is light.
Theme system_theme() {
  DWORD light = 1;
  DWORD size = sizeof light;
  const LSTATUS read = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return read == ERROR_SUCCESS && light == 0 ? Theme::dark : Theme::light;
}

// Only records the options. The size limits are not taken here because they need the monitor's
// DPI, which create_native finds first.
NativeWindow::NativeWindow(WindowHost& host, const WindowOptions& options, WindowEvents events)
    : host_(host),
      label_(options.label),
      events_(std::move(events)),
      resizable_(options.resizable),
      decorated_(options.decorations),
      focusable_(options.focusable),
      always_on_bottom_(options.always_on_bottom),
      skip_taskbar_(options.skip_taskbar),
      want_visible_(options.visible),
      focus_on_show_(options.focus),
      closable_(options.closable),
      want_maximized_(options.maximized),
      background_(options.background),
      forced_theme_(options.theme) {}

Result<std::unique_ptr<NativeWindow>> NativeWindow::create(WindowHost& host,
                                                           const WindowOptions& options,
                                                           const Image& default_icon,
                                                           WindowEvents events) {
  OVU_ASSERT_MAIN_THREAD(host.queue());
  // If create_native fails, this object is destroyed on return with hwnd_ empty, so its destructor
  // has no native window to take down.
  std::unique_ptr<NativeWindow> window(new NativeWindow(host, options, std::move(events)));
  if (auto made = window->create_native(options, default_icon); !made) return Error{made.error()};
  return window;
}

Status NativeWindow::create_native(const WindowOptions& options, const Image& default_icon) {
  // The window opens on the primary monitor unless its position says otherwise; its size is
  // in that monitor's pixels, and is checked again once Windows has placed it.
  HMONITOR monitor = primary_monitor_handle();
  if (!options.center && options.x && options.y) {
    monitor = MonitorFromPoint(POINT{static_cast<LONG>(std::lround(*options.x)),
                                     static_cast<LONG>(std::lround(*options.y))},
                               MONITOR_DEFAULTTOPRIMARY);
  }
  dpi_ = monitor_dpi(monitor);
  // Set before CreateWindowExW, since WM_GETMINMAXINFO arrives during that call and fill_min_max
  // reads them.
  constraints_ = {physical_limit(options.min_width, dpi_), physical_limit(options.min_height, dpi_),
                  physical_limit(options.max_width, dpi_),
                  physical_limit(options.max_height, dpi_)};

  DWORD ex_style = frame_ex_style();
  if (options.always_on_top) ex_style |= WS_EX_TOPMOST;
  const std::wstring title = widen(options.title);
  // Must be set right before the call: the first message handled by window_proc takes the pointer
  // and binds the handle to this object.
  g_creating = this;
  HWND hwnd = CreateWindowExW(ex_style, host_.window_class().c_str(), title.c_str(), frame_style(),
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                              nullptr, GetModuleHandleW(nullptr), this);
  // Cleared again in case no message took it; a leftover pointer would bind the next unknown
  // window of this thread to this object.
  g_creating = nullptr;
  if (hwnd == nullptr) {
    // The handle may have been adopted during the failed creation. It is dropped without being
    // destroyed, as Windows has already disposed of that window.
    hwnd_.release();
    return error("runtime error: the window could not be created (" +
                 std::to_string(GetLastError()) + ")");
  }
  // window_proc has normally stored the handle by now.
  if (hwnd_.get() != hwnd) hwnd_.reset(hwnd);

  // Windows may have put the window on a monitor with another DPI than the one assumed. A minimum
  // of 400 computed at 96 DPI becomes 600 if the window landed at 144.
  if (const UINT actual = window_dpi(hwnd); actual != dpi_) {
    constraints_ = {rescaled(constraints_.min_width, dpi_, actual),
                    rescaled(constraints_.min_height, dpi_, actual),
                    rescaled(constraints_.max_width, dpi_, actual),
                    rescaled(constraints_.max_height, dpi_, actual)};
    dpi_ = actual;
  }
  place_initially(options);
  apply_closable();
  apply_theme_frame();
  if (ignore_cursor_events_) apply_styles();
  // WM_SETICON does not hand over ownership, so the icon is kept in icon_ for as long as the
  // window shows it.
  if (auto icon = icon_from_image(default_icon)) {
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon.get()));
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon.get()));
    icon_ = std::move(icon);
  }
  if (options.drag_drop) {
    drop_target_ = ComPtr<DropTarget>::adopt(new DropTarget(hwnd, events_));
    // Needs OLE on this thread, which the backend started; without it the window still opens,
    // only without file drops.
    if (FAILED(RegisterDragDrop(hwnd, drop_target_.get()))) drop_target_.reset();
  }
  if (options.fullscreen) set_fullscreen(true);

  // Taken after placement and fullscreen, so the first reports compare with the state the window
  // opened in. created_ comes last, as it is what lets the reports through.
  last_size_ = inner_size();
  last_position_ = outer_position();
  last_theme_ = theme();
  created_ = true;
  return ok_status();
}

// Sizes the window from the wanted client size and then positions it. Centring wins over a given
// position, and a position counts only when both x and y are there; otherwise the window stays
// where Windows put it.
void NativeWindow::place_initially(const WindowOptions& options) {
  HWND hwnd = hwnd_.get();
  const SIZE outer =
      outer_for_client({physical(options.width, dpi_), physical(options.height, dpi_)}, dpi_);
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  LONG x = 0;
  LONG y = 0;
  if (!options.center && options.x && options.y) {
    x = physical(*options.x, dpi_);
    y = physical(*options.y, dpi_);
  } else {
    flags |= SWP_NOMOVE;
  }
  // The limits apply to this size too (WM_WINDOWPOSCHANGING).
  SetWindowPos(hwnd, nullptr, x, y, outer.cx, outer.cy, flags);
  // Centring comes after sizing because centre_in measures the actual frame, which the limits may
  // have changed.
  if (options.center) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(primary_monitor_handle(), &info)) centre_in(info.rcWork);
  }
}

// Centres the outer frame, not the client area. A frame 800 by 600 in a work area of 1920 by 1040
// at the origin lands at 560, 220; one that is 2000 wide gets x = -40 and hangs over equally on
// both sides.
void NativeWindow::centre_in(const RECT& work_area) {
  RECT frame{};
  if (!hwnd_ || !GetWindowRect(hwnd_.get(), &frame)) return;
  const LONG width = frame.right - frame.left;
  const LONG height = frame.bottom - frame.top;
  const LONG x = work_area.left + (work_area.right - work_area.left - width) / 2;
  const LONG y = work_area.top + (work_area.bottom - work_area.top - height) / 2;
  SetWindowPos(hwnd_.get(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Does the whole teardown only when the native window still exists. If WM_DESTROY came first,
// on_destroy has done this work and left hwnd_ empty.
NativeWindow::~NativeWindow() {
  HWND hwnd = hwnd_.get();
  if (hwnd == nullptr) return;
  // Torn down with the backend: the core is going too, so nobody hears about it.
  events_ = {};
  if (drop_target_) {
    RevokeDragDrop(hwnd);
    drop_target_->detach();
  }
  if (cursor_grabbed_) ClipCursor(nullptr);
  // While the window still exists, so the menus can take their bar off it, and the browsers
  // close while their host window is there.
  menus_.reset();
  webviews_.clear();
  // With the slot cleared, the messages sent while the handle is destroyed go to DefWindowProcW
  // and not into an object that is half gone. on_destroy therefore does not run on this path,
  // which is why its steps are repeated above.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  // Before the icons it shows go.
  hwnd_.reset();
}

// Finds the object through the window's user data slot, or through g_creating for the first
// message. Messages that find neither, such as those after the slot is cleared, get the default
// handling.
LRESULT CALLBACK NativeWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* window = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr && g_creating != nullptr) {
    window = g_creating;
    // Emptied at once, so that another window made while this one is still being created can't be
    // taken for it.
    g_creating = nullptr;
    window->hwnd_.reset(hwnd);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return window->handle(hwnd, message, wparam, lparam);
}

// Cases that return have dealt with the message; those that break still want the default handling.
// WM_SIZE and WM_MOVE depend on this: DefWindowProcW sends them in answer to WM_WINDOWPOSCHANGED,
// so a case that swallowed that message would stop both.
LRESULT NativeWindow::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO:
      fill_min_max(*reinterpret_cast<MINMAXINFO*>(lparam));
      return 0;
    case WM_WINDOWPOSCHANGING: {
      auto& pos = *reinterpret_cast<WINDOWPOS*>(lparam);
      // Forces the bottom place on each position change. Clearing SWP_NOZORDER is needed too, or
      // the new place would be ignored for calls that leave the order alone.
      if (always_on_bottom_) {
        pos.hwndInsertAfter = HWND_BOTTOM;
        pos.flags &= ~static_cast<UINT>(SWP_NOZORDER);
      }
      clamp_to_limits(pos);
      break;
    }
    // The web views follow first, so a resized callback finds them already told of the new size.
    // The cursor clip is a rectangle in screen coordinates, so it has to be set again after a
    // resize or a move.
    case WM_SIZE:
      for (auto& webview : webviews_) webview->window_resized();
      report_size();
      if (cursor_grabbed_) apply_cursor_clip();
      return 0;
    case WM_MOVE:
      for (auto& webview : webviews_) webview->window_moved();
      report_position();
      if (cursor_grabbed_) apply_cursor_clip();
      return 0;
    case WM_ACTIVATE: {
      // The high word carries the minimized state, so only the low word is compared.
      const bool active = LOWORD(wparam) != WA_INACTIVE;
      // Windows lets go of a confined cursor when another window comes forward; take it back
      // when this one does.
      if (cursor_grabbed_) {
        if (active) {
          apply_cursor_clip();
        } else {
          ClipCursor(nullptr);
        }
      }
      report_focus(active);
      break;
    }
    case WM_MOUSEACTIVATE:
      // The click does not activate the window but is still delivered to it.
      if (!focusable_) return MA_NOACTIVATE;
      break;
    // Windows uses the low four bits of the command itself, so they are masked off: 0xF063 still
    // counts as SC_CLOSE, 0xF060.
    case WM_SYSCOMMAND:
      // The close button is greyed, but Alt+F4 and the taskbar still send the command.
      if ((wparam & 0xFFF0) == SC_CLOSE && !closable_) return 0;
      break;
    case WM_CLOSE: {
      // Without a callback the window closes. hwnd_ is tested after the call because the callback
      // may itself have destroyed the window. Returning 0 keeps DefWindowProcW from destroying a
      // window that is to stay open.
      const bool keep_open = events_.close_requested && events_.close_requested();
      if (!keep_open && hwnd_) DestroyWindow(hwnd);
      return 0;
    }
    case WM_DESTROY:
      on_destroy(hwnd);
      return 0;
    // The last message for the handle. Until the slot is cleared here it still points at this
    // object, which must therefore outlive WM_DESTROY.
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      static_cast<void>(hwnd_.release());
      break;
    case WM_DPICHANGED:
      on_dpi_changed(LOWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_SETTINGCHANGE:
      // The parameter may be null, and other settings send this message too; only the colour
      // change concerns the theme.
      if (lparam != 0 &&
          std::wcscmp(reinterpret_cast<const wchar_t*>(lparam), L"ImmersiveColorSet") == 0) {
        report_theme();
      }
      break;
    case WM_ERASEBKGND:
      erase_background(reinterpret_cast<HDC>(wparam));
      // Tells Windows that the background is done, so it does not erase it again.
      return 1;
    case WM_SETCURSOR:
      // Outside the client area the default handling picks the cursor, such as the sizing arrows
      // on the frame.
      if (LOWORD(lparam) == HTCLIENT) {
        apply_cursor();
        return TRUE;
      }
      break;
    case WM_COMMAND:
      // From a menu or an accelerator; controls send their own handle.
      if (lparam == 0 && menu_command(LOWORD(wparam))) return 0;
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Runs when DestroyWindow is under way. What needs a live handle goes first; then hwnd_ is
// emptied, the host is told, and the destroyed callback runs before the web views are detached.
void NativeWindow::on_destroy(HWND hwnd) {
  if (drop_target_) {
    RevokeDragDrop(hwnd);
    drop_target_->detach();
    drop_target_.reset();
  }
  if (cursor_grabbed_) {
    ClipCursor(nullptr);
    cursor_grabbed_ = false;
  }
  menus_.reset();
  // Queries after this point answer as for a closed window; the handle stays valid until
  // Windows has finished destroying it, and is no longer ours to destroy.
  static_cast<void>(hwnd_.release());
  // Moved out before the set is cleared, so that this one callback can still run while the others
  // in events_ are already silenced.
  auto destroyed = std::move(events_.destroyed);
  events_ = {};
  host_.window_destroyed(*this);
  if (destroyed) destroyed();
  // The core has let go of the web views; the browsers close with the wrapper.
  for (auto& webview : webviews_) webview->detach();
}

void NativeWindow::show_if_wanted() {
  if (!hwnd_ || !want_visible_ || IsWindowVisible(hwnd_.get())) return;
  show();
}

// Asks the live window, and falls back to the last known value once it is closed.
UINT NativeWindow::dpi() const {
  return hwnd_ ? window_dpi(hwnd_.get()) : dpi_;
}

// Builds the style from the current flags. WS_VISIBLE is left out, so a new window starts hidden.
// Fullscreen drops the caption and the sizing frame even if the window is decorated and resizable.
DWORD NativeWindow::frame_style() const {
  // The system menu stays, undecorated too: it carries the close command's state and the
  // taskbar's window menu.
  DWORD style = WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_SYSMENU;
  if (fullscreen_) {
    style |= WS_POPUP;
  } else {
    style |= decorated_ ? WS_CAPTION : WS_POPUP;
    if (resizable_) style |= WS_THICKFRAME;
  }
  if (minimizable_) style |= WS_MINIMIZEBOX;
  if (maximizable_) style |= WS_MAXIMIZEBOX;
  return style;
}

// WS_EX_TOPMOST is not included: create_native adds it at creation and apply_styles carries it
// over from the window.
DWORD NativeWindow::frame_ex_style() const {
  DWORD ex_style = 0;
  if (!focusable_) ex_style |= WS_EX_NOACTIVATE;
  if (ignore_cursor_events_) ex_style |= WS_EX_LAYERED | WS_EX_TRANSPARENT;
  return ex_style;
}

// Writes the styles the flags now ask for onto the live window; call it after changing a flag that
// frame_style or frame_ex_style reads.
void NativeWindow::apply_styles() {
  HWND hwnd = hwnd_.get();
  if (hwnd == nullptr) return;
  const auto old_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const auto old_ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  // The state bits are Windows' own; WS_EX_TOPMOST changes only through SetWindowPos.
  const DWORD style =
      frame_style() | (old_style & (WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_DISABLED));
  const DWORD ex_style = frame_ex_style() | (old_ex & WS_EX_TOPMOST);
  SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(style));
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(ex_style));
  // A layered window shows nothing until it is told how.
  if ((ex_style & WS_EX_LAYERED) != 0 && (old_ex & WS_EX_LAYERED) == 0) {
    SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);
  }
  // Windows keeps using the old frame until SWP_FRAMECHANGED makes it recompute. The outer size
  // stays, so gaining or losing a caption changes the client area.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // Windows may rebuild the system menu with the styles.
  apply_closable();
}

// Gives the outer size for a client size, using the window's real styles when it exists and the
// planned ones before that. The frame reaches to negative coordinates: a rectangle from -8, -31 to
// 808, 608 gives 816 by 639.
SIZE NativeWindow::outer_for_client(SIZE client, UINT dpi) const {
  HWND hwnd = hwnd_.get();
  const DWORD style =
      hwnd != nullptr ? static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)) : frame_style();
  const DWORD ex_style =
      hwnd != nullptr ? static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)) : frame_ex_style();
  // The menu bar is part of the frame: the client area is what the web views get.
  const bool menu_bar = hwnd != nullptr && GetMenu(hwnd) != nullptr;
  const RECT r = frame_around(RECT{0, 0, client.cx, client.cy}, style, menu_bar, ex_style, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

// The limits are client sizes in device pixels; Windows wants outer sizes.
void NativeWindow::fill_min_max(MINMAXINFO& info) const {
  // The values Windows filled in stay as they are, so a size limit can't keep a fullscreen window
  // from covering its monitor.
  if (fullscreen_) return;
  const auto& c = constraints_;
  if (!c.min_width && !c.min_height && !c.max_width && !c.max_height) return;
  const UINT dpi = this->dpi();
  // The minimum has to be done first, because the maximum below is compared with it. A dimension
  // without a limit is passed as 0 and its result is not used.
  if (c.min_width || c.min_height) {
    const SIZE outer = outer_for_client(
        {static_cast<LONG>(c.min_width.value_or(0)), static_cast<LONG>(c.min_height.value_or(0))},
        dpi);
    if (c.min_width) info.ptMinTrackSize.x = std::max(info.ptMinTrackSize.x, outer.cx);
    if (c.min_height) info.ptMinTrackSize.y = std::max(info.ptMinTrackSize.y, outer.cy);
  }
  if (c.max_width || c.max_height) {
    const SIZE outer = outer_for_client(
        {static_cast<LONG>(c.max_width.value_or(0)), static_cast<LONG>(c.max_height.value_or(0))},
        dpi);
    // The minimum wins a conflict: an outer minimum of 500 with a maximum of 300 gives 500 for
    // both.
    if (c.max_width) info.ptMaxTrackSize.x = std::max(outer.cx, info.ptMinTrackSize.x);
    if (c.max_height) info.ptMaxTrackSize.y = std::max(outer.cy, info.ptMinTrackSize.y);
  }
}

// Windows applies the limits only to windows it lets the user size; a page's own changes of an
// undecorated or fixed window obey them too.
void NativeWindow::clamp_to_limits(WINDOWPOS& pos) const {
  if ((pos.flags & SWP_NOSIZE) != 0 || fullscreen_ || !hwnd_) return;
  // Minimized and maximized windows have sizes chosen by Windows, which the limits must not
  // change.
  if (IsIconic(hwnd_.get()) || IsZoomed(hwnd_.get())) return;
  MINMAXINFO info{};
  // Starts with no upper bound, so an unset maximum lets the requested size through. With an outer
  // maximum of 816, a request for 1000 becomes 816.
  info.ptMaxTrackSize = {LONG_MAX, LONG_MAX};
  fill_min_max(info);
  pos.cx = std::clamp(pos.cx, static_cast<int>(info.ptMinTrackSize.x),
                      static_cast<int>(std::max(info.ptMinTrackSize.x, info.ptMaxTrackSize.x)));
  pos.cy = std::clamp(pos.cy, static_cast<int>(info.ptMinTrackSize.y),
                      static_cast<int>(std::max(info.ptMinTrackSize.y, info.ptMaxTrackSize.y)));
}

void NativeWindow::report_size() {
  if (!created_ || !hwnd_) return;
  const PhysicalSize size = inner_size();
  if (size == last_size_) return;
  // Stored before the callback, so that if the callback resizes the window, the nested report
  // compares with this size and not the older one.
  last_size_ = size;
  if (events_.resized) events_.resized(size);
}

void NativeWindow::report_position() {
  if (!created_ || !hwnd_) return;
  const PhysicalPosition position = outer_position();
  if (position == last_position_) return;
  last_position_ = position;
  if (events_.moved) events_.moved(position);
}

void NativeWindow::report_focus(bool focused) {
  // Windows can send several activations in a row, for instance by click and by code; the repeats
  // are dropped here.
  if (!created_ || last_focus_ == focused) return;
  last_focus_ = focused;
  if (events_.focus_changed) events_.focus_changed(focused);
}

void NativeWindow::report_theme() {
  if (!hwnd_) return;
  const Theme now = theme();
  // The frame is redone even when the theme turns out to be unchanged; only the callback depends
  // on a difference. With a forced theme, a system change leads to no event.
  apply_theme_frame();
  if (!created_ || now == last_theme_) return;
  last_theme_ = now;
  if (events_.theme_changed) events_.theme_changed(now);
}

void NativeWindow::on_dpi_changed(UINT dpi, const RECT& suggested) {
  HWND hwnd = hwnd_.get();
  if (hwnd == nullptr || dpi == 0) return;
  // The limits stay the same in logical pixels.
  const UINT old = dpi_;
  dpi_ = dpi;
  // Must come before SetWindowPos, which sends WM_WINDOWPOSCHANGING at once: clamp_to_limits would
  // otherwise hold the new size to limits in the old DPI's pixels. A minimum of 400 at 96 DPI is
  // 600 at 144.
  constraints_ = {
      rescaled(constraints_.min_width, old, dpi), rescaled(constraints_.min_height, old, dpi),
      rescaled(constraints_.max_width, old, dpi), rescaled(constraints_.max_height, old, dpi)};
  SetWindowPos(hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // The move and resize callbacks run inside SetWindowPos and may have destroyed the window.
  if (!hwnd_) return;
  if (events_.scale_factor_changed) events_.scale_factor_changed(scale_of(dpi));
}

void NativeWindow::apply_theme_frame() {
  if (!hwnd_) return;
  const BOOL dark = theme() == Theme::dark ? TRUE : FALSE;
  // DWMWA_USE_IMMERSIVE_DARK_MODE is 20 from Windows 10 20H1 on, 19 before it.
  if (FAILED(DwmSetWindowAttribute(hwnd_.get(), 20, &dark, sizeof dark))) {
    DwmSetWindowAttribute(hwnd_.get(), 19, &dark, sizeof dark);
  }
  // Asks for the background to be erased as well, so erase_background paints again in the new
  // theme's colour.
  InvalidateRect(hwnd_.get(), nullptr, TRUE);
}

void NativeWindow::erase_background(HDC dc) {
  RECT client{};
  if (!hwnd_ || !GetClientRect(hwnd_.get(), &client)) return;
  COLORREF colour = 0;
  if (background_) {
    // GDI draws no transparency: the colour goes on opaque.
    colour = RGB(background_->red, background_->green, background_->blue);
  } else {
    colour = theme() == Theme::dark ? RGB(0x20, 0x20, 0x20) : GetSysColor(COLOR_WINDOW);
  }
  // The stock DC brush takes its colour from the device context, so no brush has to be made or
  // freed for each erase.
  SetDCBrushColor(dc, colour);
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

std::string NativeWindow::title() const {
  if (!hwnd_) return {};
  const int length = GetWindowTextLengthW(hwnd_.get());
  // One more than the length, for the terminating null. The length Windows reports can be larger
  // than the text, so the string is then cut to the count really copied.
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  const int copied = GetWindowTextW(hwnd_.get(), text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return narrow(text);
}

void NativeWindow::set_title(std::string_view title) {
  if (hwnd_) SetWindowTextW(hwnd_.get(), widen(title).c_str());
}

double NativeWindow::scale_factor() const {
  return scale_of(dpi());
}

PhysicalSize NativeWindow::inner_size() const {
  RECT r{};
  if (!hwnd_ || !GetClientRect(hwnd_.get(), &r)) return {};
  return size_of(r);
}

PhysicalSize NativeWindow::outer_size() const {
  RECT r{};
  if (!hwnd_ || !GetWindowRect(hwnd_.get(), &r)) return {};
  return size_of(r);
}

// Maps the client area's top left corner to the screen, so it differs from outer_position by the
// frame and the menu bar.
PhysicalPosition NativeWindow::inner_position() const {
  POINT p{0, 0};
  if (!hwnd_ || !ClientToScreen(hwnd_.get(), &p)) return {};
  return {p.x, p.y};
}

PhysicalPosition NativeWindow::outer_position() const {
  RECT r{};
  if (!hwnd_ || !GetWindowRect(hwnd_.get(), &r)) return {};
  return {r.left, r.top};
}

bool NativeWindow::is_visible() const {
  return hwnd_ && IsWindowVisible(hwnd_.get());
}

bool NativeWindow::is_focused() const {
  // Compares the foreground window, not the keyboard focus, which may be in a child window such as
  // a browser's.
  return hwnd_ && GetForegroundWindow() == hwnd_.get();
}

bool NativeWindow::is_maximized() const {
  return hwnd_ && IsZoomed(hwnd_.get());
}

bool NativeWindow::is_minimized() const {
  return hwnd_ && IsIconic(hwnd_.get());
}

// A forced theme wins; without one the system setting is read anew on each call.
Theme NativeWindow::theme() const {
  return forced_theme_ ? *forced_theme_ : system_theme();
}

// The pointers are borrowed and hold until the web view is removed. A closed window gives an empty
// list even while webviews_ still owns its entries.
std::vector<WebView*> NativeWindow::webviews() {
  std::vector<WebView*> out;
  if (!hwnd_) return out;
  for (auto& webview : webviews_) out.push_back(webview.get());
  return out;
}

void NativeWindow::add_webview(std::unique_ptr<NativeWebView> webview) {
  webviews_.push_back(std::move(webview));
}

// Destroys the web view, so the caller's reference is dangling on return.
void NativeWindow::remove_webview(NativeWebView& webview) {
  std::erase_if(webviews_, [&](const auto& held) { return held.get() == &webview; });
}

void NativeWindow::close() {
  // As the title bar's close button: WM_CLOSE, where close_requested decides.
  if (hwnd_) SendMessageW(hwnd_.get(), WM_CLOSE, 0, 0);
}

// Skips WM_CLOSE, so close_requested is not asked and can't keep the window open. on_destroy still
// runs through WM_DESTROY.
void NativeWindow::destroy() {
  if (hwnd_) DestroyWindow(hwnd_.get());
}

}  // namespace ovu::platform::win32
