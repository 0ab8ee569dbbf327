/*
 * Answers questions about DPI, window frames, monitors and the cursor, using the newest system
 * function present and falling back where one is missing. The optional functions are looked up by
 * name at run time, so the program still starts on a Windows that lacks them. Monitor records all
 * come from monitor_record, whether reached through the enumeration or the primary monitor. The
 * process should be made DPI aware before it creates windows or asks for sizes, because Windows
 * scales the answers it gives to unaware processes.
 */
#include "platform/win32/monitors.hpp"

#include <shellscalingapi.h>

#include "platform/win32/wide.hpp"

namespace ovu::platform::win32 {

namespace {

using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using SetAwarenessFn = HRESULT(WINAPI*)(PROCESS_DPI_AWARENESS);
using SetAwareFn = BOOL(WINAPI*)();
using DpiForWindowFn = UINT(WINAPI*)(HWND);
using DpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <class Fn>
Fn lookup(const wchar_t* module_name, const char* name) {
  // user32 is always loaded in a GUI process; shcore is loaded on first use and kept for the
  // process, as the pointers taken from it must stay valid.
  HMODULE module = GetModuleHandleW(module_name);
  if (module == nullptr)
    module = LoadLibraryExW(module_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  // The step through void* keeps the compiler from warning about a cast between unrelated function
  // types.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct DpiFunctions {
  DpiForWindowFn dpi_for_window = lookup<DpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  DpiForMonitorFn dpi_for_monitor = lookup<DpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  AdjustForDpiFn adjust_for_dpi = lookup<AdjustForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
};

// The lookups run once, on the first call, and the static's initialisation is thread-safe. A null
// member means the system lacks that function, so callers test it before use.
const DpiFunctions& dpi_functions() {
  static const DpiFunctions functions;
  return functions;
}

// The last resort of window_dpi and monitor_dpi. It never returns 0: without a screen context or a
// usable reading it gives the default of 96.
UINT system_dpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// An empty or inverted rectangle gives 0, where a negative difference would wrap to a huge
// unsigned value. Left -1920 and right 0 give a width of 1920.
PhysicalSize size_of(const RECT& r) {
  return {static_cast<std::uint32_t>(r.right > r.left ? r.right - r.left : 0),
          static_cast<std::uint32_t>(r.bottom > r.top ? r.bottom - r.top : 0)};
}

// `out` carries the address of the vector in all_monitors; returning TRUE keeps the enumeration
// going.
BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM out) {
  reinterpret_cast<std::vector<Monitor>*>(out)->push_back(monitor_record(monitor));
  return TRUE;
}

}  // namespace

// Tries the newest interface first, and the first one found is the only one called.
void make_process_dpi_aware() {
  if (auto set_context = lookup<SetContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    return;
  }
  if (auto set_awareness = lookup<SetAwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness")) {
    set_awareness(PROCESS_PER_MONITOR_DPI_AWARE);
    return;
  }
  if (auto set_aware = lookup<SetAwareFn>(L"user32.dll", "SetProcessDPIAware")) set_aware();
}

UINT window_dpi(HWND window) {
  if (auto fn = dpi_functions().dpi_for_window) {
    if (const UINT dpi = fn(window); dpi != 0) return dpi;
  }
  return system_dpi();
}

UINT monitor_dpi(HMONITOR monitor) {
  if (auto fn = dpi_functions().dpi_for_monitor; fn != nullptr && monitor != nullptr) {
    UINT x = 0;
    UINT y = 0;
    if (SUCCEEDED(fn(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x != 0) return x;
  }
  return system_dpi();
}

RECT frame_around(RECT client, DWORD style, bool menu_bar, DWORD ex_style, UINT dpi) {
  RECT r = client;
  if (auto fn = dpi_functions().adjust_for_dpi) {
    if (fn(&r, style, menu_bar ? TRUE : FALSE, ex_style, dpi)) return r;
    // A failed call may have changed the rectangle, so the fallback starts again from the client
    // area.
    r = client;
  }
  AdjustWindowRectEx(&r, style, menu_bar ? TRUE : FALSE, ex_style);
  return r;
}

Monitor monitor_record(HMONITOR monitor) {
  Monitor m;
  MONITORINFOEXW info{};
  // The size tells Windows that this is the extended structure, the one with room for szDevice.
  info.cbSize = sizeof info;
  // A monitor that cannot be queried, such as one just unplugged, yields a default record, so
  // all_monitors may contain one.
  if (!GetMonitorInfoW(monitor, &info)) return m;
  if (info.szDevice[0] != L'\0') m.name = narrow(info.szDevice);
  m.size = size_of(info.rcMonitor);
  m.position = {info.rcMonitor.left, info.rcMonitor.top};
  m.work_area_size = size_of(info.rcWork);
  m.work_area_position = {info.rcWork.left, info.rcWork.top};
  m.scale_factor = scale_of(monitor_dpi(monitor));
  return m;
}

std::vector<Monitor> all_monitors() {
  std::vector<Monitor> out;
  EnumDisplayMonitors(nullptr, nullptr, &collect, reinterpret_cast<LPARAM>(&out));
  return out;
}

HMONITOR primary_monitor_handle() {
  // The primary monitor is the one holding the origin of the virtual screen.
  return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
}

std::optional<Monitor> primary_monitor() {
  HMONITOR monitor = primary_monitor_handle();
  if (monitor == nullptr) return std::nullopt;
  return monitor_record(monitor);
}

std::optional<ScreenPoint> cursor_position() {
  POINT p{};
  // Fails on a desktop the process cannot read (a locked workstation, another session).
  if (!GetCursorPos(&p)) return std::nullopt;
  return ScreenPoint{static_cast<double>(p.x), static_cast<double>(p.y)};
}

}  // namespace ovu::platform::win32
