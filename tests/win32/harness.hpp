#pragma once

// Shared by the Win32 backend tests: a backend per test, and a way to run its own message loop
// until something has happened, with a deadline instead of a sleep.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/win32/win32_backend.hpp"

namespace ovu::win32_test {

using namespace std::chrono_literals;

namespace detail {
struct Wait {
  platform::Backend* backend = nullptr;
  const std::function<bool()>* done = nullptr;
  std::chrono::steady_clock::time_point deadline;
  bool expired = false;
};
inline thread_local Wait* current_wait = nullptr;

inline void CALLBACK check_wait(HWND, UINT, UINT_PTR, DWORD) {
  Wait* wait = current_wait;
  if (wait == nullptr) return;
  if ((*wait->done)()) {
    wait->backend->quit(0);
  } else if (std::chrono::steady_clock::now() >= wait->deadline) {
    wait->expired = true;
    wait->backend->quit(0);
  }
}
}  // namespace detail

// Runs the backend's message loop (accelerators, dialogs and the main queue included) until
// `done` holds or `timeout` passes; answers done(). A thread timer re-checks the condition
// every 20 ms, for changes that no message of this thread announces.
inline bool run_until(platform::Backend& backend, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = 10s) {
  if (done()) return true;
  detail::Wait wait{&backend, &done, std::chrono::steady_clock::now() + timeout};
  detail::Wait* outer = std::exchange(detail::current_wait, &wait);
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, &detail::check_wait);
  backend.run(nullptr);
  KillTimer(nullptr, timer);
  detail::current_wait = outer;
  return done();
}

// Runs the loop until everything posted so far, and every message posted before this call,
// has been handled.
inline void settle(platform::Backend& backend) {
  bool reached = false;
  backend.post([&reached] { reached = true; });
  EXPECT_TRUE(run_until(backend, [&] { return reached; }));
}

inline std::unique_ptr<platform::Backend> make_backend() {
  auto backend =
      platform::win32::create_backend({}, {"com.rozivuvo.vivazi.desktop.tests", "Ovu PRO tests"});
  EXPECT_TRUE(backend) << (backend ? "" : backend.error());
  return backend ? std::move(*backend) : nullptr;
}

// 16 x 16, every pixel different, with a range of alpha values.
inline platform::Image pattern_icon(std::uint8_t seed = 0) {
  platform::Image image;
  image.width = 16;
  image.height = 16;
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      image.rgba.push_back(static_cast<std::uint8_t>(x * 16 + seed));
      image.rgba.push_back(static_cast<std::uint8_t>(y * 16));
      image.rgba.push_back(static_cast<std::uint8_t>(255 - x * 8 - y * 8));
      image.rgba.push_back(static_cast<std::uint8_t>(x == 0 ? 0 : 128 + y * 8));
    }
  }
  return image;
}

inline RECT window_rect(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return r;
}

inline RECT client_rect(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return r;
}

inline LONG_PTR style_of(HWND hwnd) {
  return GetWindowLongPtrW(hwnd, GWL_STYLE);
}

inline LONG_PTR ex_style_of(HWND hwnd) {
  return GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
}

inline std::wstring window_text(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The pixels of an icon as the system holds them, as RGBA rows top to bottom; empty when the
// icon has no 32-bit colour bitmap.
inline std::vector<std::uint8_t> icon_rgba(HICON icon, int width, int height) {
  std::vector<std::uint8_t> rgba;
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return rgba;
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width * height * 4));
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
  bmi.bmiHeader.biWidth = width;
  bmi.bmiHeader.biHeight = -height;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  const int rows = info.hbmColor != nullptr
                       ? GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(height), bgra.data(),
                                   &bmi, DIB_RGB_COLORS)
                       : 0;
  ReleaseDC(nullptr, screen);
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  if (rows != height) return rgba;
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    rgba.insert(rgba.end(), {bgra[i + 2], bgra[i + 1], bgra[i], bgra[i + 3]});
  }
  return rgba;
}

}  // namespace ovu::win32_test
