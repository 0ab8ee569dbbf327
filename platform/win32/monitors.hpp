#pragma once

// Monitors, the pointer, and the DPI functions that only newer Windows has (looked up at run
// time, so the program still starts where they are missing).

#include <windows.h>

#include <optional>
#include <vector>

#include "platform/platform.hpp"

namespace ovu::platform::win32 {

// Makes the process per-monitor DPI aware (version 2 where the system has it), by the first of
// SetProcessDpiAwarenessContext, SetProcessDpiAwareness and SetProcessDPIAware that exists.
// Quietly does nothing when the awareness was already set (a manifest, an earlier call).
void make_process_dpi_aware();

// 96 dots per inch is a scale factor of 1.
inline double scale_of(UINT dpi) {
  return static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI;
}
// The system's DPI where the per-window or per-monitor query is missing.
UINT window_dpi(HWND window);
UINT monitor_dpi(HMONITOR monitor);
// The window rectangle around `client` for those styles at `dpi` (AdjustWindowRectExForDpi,
// or the system metrics' AdjustWindowRectEx where it is missing).
RECT frame_around(RECT client, DWORD style, bool menu_bar, DWORD ex_style, UINT dpi);

// Device pixels throughout; the name is the display device's ("\\.\DISPLAY1").
Monitor monitor_record(HMONITOR monitor);
std::vector<Monitor> all_monitors();
HMONITOR primary_monitor_handle();
std::optional<Monitor> primary_monitor();
std::optional<ScreenPoint> cursor_position();

}  // namespace ovu::platform::win32
