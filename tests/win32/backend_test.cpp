// The Win32 backend's loop, windows and monitors, read back from Win32 itself. Runs under Wine
// on a virtual display with a window manager (openbox), where window state behaves as on a
// desktop; where Wine answers differently from Windows, the test says so.

#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/context.hpp"
#include "app/shell.hpp"
#include "platform/win32/drop_target.hpp"
#include "platform/win32/native_window.hpp"
#include "platform/win32/webview2_runtime.hpp"
#include "platform/win32/wide.hpp"
#include "tests/win32/harness.hpp"

namespace ovu::win32_test {
namespace {

using platform::Image;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::Theme;
using platform::Window;
using platform::WindowEvents;
using platform::WindowOptions;
using platform::win32::NativeWindow;

// The cast is unchecked: it holds because the windows these tests pass in come from the Win32
// backend, whose windows are NativeWindow objects. A window of any other kind would be undefined
// behaviour here.
HWND hwnd_of(Window* window) {
  return static_cast<NativeWindow*>(window)->hwnd();
}

// 96 DPI is a scale of 1, so the factor is DPI / 96: 1440 logical pixels stay 1440 at 96 DPI and
// become 2160 at 144. The DPI is the window's own, which keeps expectations right on whichever
// monitor it opened.
LONG scaled(double logical, HWND hwnd) {
  return std::lround(logical * GetDpiForWindow(hwnd) / 96.0);
}

// What a window reported, in order.
struct Recorder {
  // A window may report several sizes on the way to the one asked for, so tests look at the last
  // entry and first check that there is one.
  std::vector<PhysicalSize> sizes;
  std::vector<PhysicalPosition> positions;
  std::vector<bool> focus;
  std::vector<double> scales;
  std::vector<Theme> themes;
  int close_requests = 0;
  // The answer handed back to a close request: true keeps the window open, false lets the close go
  // on to destroyed.
  bool keep_open = false;
  int destroyed = 0;
  // Sampled inside the destroyed callback, because the question is whether the handle was still
  // valid at that moment; afterwards IsWindow says no either way.
  bool existed_when_destroyed = false;
  // Filled in by open() once create_window has returned. Until then it is null, for which IsWindow
  // is false.
  HWND hwnd = nullptr;

  // Each callback captures this recorder by address, so reports land in this very object. A copy
  // of the recorder would have lists of its own that no window fills.
  WindowEvents events() {
    WindowEvents e;
    e.resized = [this](PhysicalSize s) { sizes.push_back(s); };
    e.moved = [this](PhysicalPosition p) { positions.push_back(p); };
    e.focus_changed = [this](bool f) { focus.push_back(f); };
    e.scale_factor_changed = [this](double s) { scales.push_back(s); };
    e.theme_changed = [this](Theme t) { themes.push_back(t); };
    // The request is counted before it is answered, so a refused close shows up in close_requests
    // as well.
    e.close_requested = [this] {
      ++close_requests;
      return keep_open;
    };
    e.destroyed = [this] {
      ++destroyed;
      existed_when_destroyed = IsWindow(hwnd) != FALSE;
    };
    return e;
  }
};

// GoogleTest builds a new fixture for each test, so each starts with a backend of its own and no
// windows. The test's thread is the one that owns the loop: nothing arrives from the queue unless
// the test turns it with settle, run_until or run.
class BackendTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test has to check backend_
  // again.
  void SetUp() override {
    backend_ = make_backend();
    ASSERT_TRUE(backend_);
  }

  // A decorated, visible window of 640 x 480 logical pixels, which at 96 DPI is also its physical
  // client area. Tests change single fields before opening, and those with several windows pass a
  // label for each.
  WindowOptions small_options(std::string label = "w") {
    WindowOptions o;
    o.label = std::move(label);
    o.title = "test";
    o.width = 640;
    o.height = 480;
    o.center = true;
    return o;
  }

  // Opens a window and runs the loop until it is shown (when it should be).
  Window* open(const WindowOptions& options, Recorder* recorder = nullptr,
               const Image& icon = pattern_icon()) {
    // Without a recorder the window gets a default WindowEvents, with none of its callbacks set by
    // the test.
    auto window =
        backend_->create_window(options, icon, recorder ? recorder->events() : WindowEvents{});
    EXPECT_TRUE(window) << (window ? "" : window.error());
    // The failure is already recorded. Null lets the calling test stop with its own ASSERT_NE
    // instead of using a window that was not made.
    if (!window) return nullptr;
    HWND hwnd = hwnd_of(*window);
    // Stored before the loop turns, so that callbacks run by the loop already find the handle.
    if (recorder != nullptr) recorder->hwnd = hwnd;
    settle(*backend_);
    if (options.visible) {
      EXPECT_TRUE(IsWindowVisible(hwnd));
    }
    return *window;
  }

  // Owns the windows: tests hold plain pointers from open() and never delete them.
  std::unique_ptr<platform::Backend> backend_;
};

// ---- the main window as the shell opens it

TEST_F(BackendTest, MainWindowOpensAsConfigured) {
  const AppContext context = build_app_context_on_config_thread("https://app.ovu.pro/");
  auto settings = std::find_if(context.config.windows.begin(), context.config.windows.end(),
                               [](const auto& s) { return s.label == "main"; });
  // The iterator is dereferenced just below, so a configuration without a "main" window has to end
  // the test here.
  ASSERT_NE(settings, context.config.windows.end());
  const WindowOptions options = window_options(*settings);
  const auto& icon = context.default_icon;
  const Image default_icon{icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};

  Window* window = open(options, nullptr, default_icon);
  ASSERT_NE(window, nullptr);
  HWND hwnd = hwnd_of(window);

  // 1440 x 900 logical pixels of client area, at the window's own DPI (96 under Wine).
  const RECT client = client_rect(hwnd);
  // A client rectangle starts at 0,0, so its right and bottom are the width and height.
  EXPECT_EQ(client.right, scaled(1440, hwnd));
  EXPECT_EQ(client.bottom, scaled(900, hwnd));
  EXPECT_EQ(window->inner_size(), (PhysicalSize{static_cast<std::uint32_t>(client.right),
                                                static_cast<std::uint32_t>(client.bottom)}));

  // The whole frame centred on the primary monitor's work area.
  MONITORINFO monitor{};
  // GetMonitorInfoW fails unless cbSize is set beforehand.
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
  const RECT frame = window_rect(hwnd);
  // The margins may differ by one pixel, since an odd remainder can't be halved: a frame 1456 wide
  // in a work area of 1921 leaves 465, split as 232 and 233.
  EXPECT_NEAR(frame.left - monitor.rcWork.left, monitor.rcWork.right - frame.right, 1);
  EXPECT_NEAR(frame.top - monitor.rcWork.top, monitor.rcWork.bottom - frame.bottom, 1);

  EXPECT_EQ(window_text(hwnd), L"Ovu PRO");
  EXPECT_EQ(window->title(), "Ovu PRO");

  // The title bar shows the default icon, pixel for pixel.
  auto small = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0));
  ASSERT_NE(small, nullptr);
  // The handle is read back as 16 x 16 pixels and compared with the whole default image, so this
  // also fails if the default icon has any other size.
  EXPECT_EQ(icon_rgba(small, 16, 16), default_icon.rgba);
  EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), 0);

  // Never smaller than 1100 x 720, whoever moves the frame.
  ASSERT_TRUE(MoveWindow(hwnd, frame.left, frame.top, 400, 300, TRUE));
  EXPECT_EQ(client_rect(hwnd).right, scaled(1100, hwnd));
  EXPECT_EQ(client_rect(hwnd).bottom, scaled(720, hwnd));
  window->set_size({200, 100});
  EXPECT_EQ(client_rect(hwnd).right, scaled(1100, hwnd));
  EXPECT_EQ(client_rect(hwnd).bottom, scaled(720, hwnd));
}

// ---- sizes, limits and positions

TEST_F(BackendTest, SizesAndLimitsAreClientAreas) {
  Recorder recorder;
  WindowOptions options = small_options();
  options.width = 300;  // below its own minimum: the minimum wins
  options.min_width = 500;
  options.min_height = 400;
  options.max_width = 900;
  options.max_height = 700;
  Window* window = open(options, &recorder);
  ASSERT_NE(window, nullptr);
  HWND hwnd = hwnd_of(window);
  // The width of 300 is raised to the minimum of 500; the height of 480 lies between 400 and 700
  // and is kept. The plain numbers in this test count on 96 DPI, where logical and physical pixels
  // are equal.
  EXPECT_EQ(client_rect(hwnd).right, 500);
  EXPECT_EQ(client_rect(hwnd).bottom, 480);

  // Each axis is cut on its own: 1200 to 900 and 1000 to 700.
  window->set_size({1200, 1000});
  EXPECT_EQ(client_rect(hwnd).right, 900);
  EXPECT_EQ(client_rect(hwnd).bottom, 700);
  window->set_size({600, 450});
  EXPECT_EQ(window->inner_size(), (PhysicalSize{600, 450}));
  // back() on an empty vector is undefined, so an absent report has to stop the test first.
  ASSERT_FALSE(recorder.sizes.empty());
  EXPECT_EQ(recorder.sizes.back(), (PhysicalSize{600, 450}));

  // A menu bar is part of the frame: the limits still hold for the area below it.
  HMENU bar = CreateMenu();
  AppendMenuW(bar, MF_STRING, 1, L"&File");
  // From here the menu belongs to the window, and Windows destroys it together with the window, so
  // the test frees nothing.
  ASSERT_TRUE(SetMenu(hwnd, bar));
  // New limits act at once: the window was last set to 600 x 450 and grows to 640 x 520 with no
  // call to set_size. The two empty values leave it without a maximum.
  window->set_size_constraints({640, 520, std::nullopt, std::nullopt});
  EXPECT_EQ(client_rect(hwnd).right, 640);
  EXPECT_EQ(client_rect(hwnd).bottom, 520);
  const RECT frame = window_rect(hwnd);
  // This is 100 x 100 for the whole frame, menu bar included. If the minimum were worked out
  // without the bar, the client area would come out short by the bar's height.
  MoveWindow(hwnd, frame.left, frame.top, 100, 100, TRUE);
  EXPECT_EQ(client_rect(hwnd).right, 640);
  EXPECT_EQ(client_rect(hwnd).bottom, 520);
  window->set_size({700, 600});
  EXPECT_EQ(window->inner_size(), (PhysicalSize{700, 600}));

  // Taking the limits off lets the window shrink again.
  window->set_size_constraints({});
  // 300 x 200 lies below both earlier minimums, 500 x 400 and 640 x 520, so it is reached only if
  // no limit is left behind.
  window->set_size({300, 200});
  EXPECT_EQ(window->inner_size(), (PhysicalSize{300, 200}));

  // Positions are those of the outer frame in screen coordinates. The client area's corner lies
  // further in, by the border and the title bar, and is compared apart through ClientToScreen.
  window->set_position({120, 90});
  EXPECT_EQ(window_rect(hwnd).left, 120);
  EXPECT_EQ(window_rect(hwnd).top, 90);
  EXPECT_EQ(window->outer_position(), (PhysicalPosition{120, 90}));
  ASSERT_FALSE(recorder.positions.empty());
  EXPECT_EQ(recorder.positions.back(), (PhysicalPosition{120, 90}));
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  EXPECT_EQ(window->inner_position(), (PhysicalPosition{origin.x, origin.y}));
  const RECT outer = window_rect(hwnd);
  EXPECT_EQ(window->outer_size(),
            (PhysicalSize{static_cast<std::uint32_t>(outer.right - outer.left),
                          static_cast<std::uint32_t>(outer.bottom - outer.top)}));
}

TEST_F(BackendTest, ScaleChangeAppliesTheSuggestedFrameAndKeepsLogicalLimits) {
  // Wine gives every monitor 96 DPI, so the change a monitor of 144 DPI would bring is sent as
  // Windows sends it.
  Recorder recorder;
  WindowOptions options = small_options();
  options.min_width = 400;
  options.min_height = 300;
  Window* window = open(options, &recorder);
  ASSERT_NE(window, nullptr);
  HWND hwnd = hwnd_of(window);
  // A RECT holds edges and not a size, hence 50 + 1000 and 60 + 800 for a frame of 1000 x 800 at
  // 50,60.
  RECT suggested{50, 60, 50 + 1000, 60 + 800};
  // SendMessageW returns once the window has handled the message, so the results can be read
  // without turning the loop, and the pointer to the local rectangle stays valid throughout.
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  // 144 / 96 = 1.5. Comparing the whole list also shows that opening the window reported no scale
  // change.
  EXPECT_EQ(recorder.scales, std::vector<double>{1.5});
  const RECT frame = window_rect(hwnd);
  EXPECT_EQ(frame.left, 50);
  EXPECT_EQ(frame.top, 60);
  EXPECT_EQ(frame.right - frame.left, 1000);
  EXPECT_EQ(frame.bottom - frame.top, 800);
  // The limits are kept in logical pixels and answered in physical ones: 400 x 1.5 = 600 and 300 x
  // 1.5 = 450.
  EXPECT_EQ(window->size_constraints().min_width, 600u);
  EXPECT_EQ(window->size_constraints().min_height, 450u);
}

// ---- state commands, read back from Win32

TEST_F(BackendTest, StateCommandsReadBackFromWin32) {
  Window* window = open(small_options());
  ASSERT_NE(window, nullptr);
  HWND hwnd = hwnd_of(window);
  // The masked value is compared with the mask, not with zero: WS_CAPTION and the click-through
  // pair are made of several bits, and one of them alone must not count as set.
  auto has_style = [hwnd](LONG_PTR bits) { return (style_of(hwnd) & bits) == bits; };
  auto has_ex_style = [hwnd](LONG_PTR bits) { return (ex_style_of(hwnd) & bits) == bits; };
  auto close_enabled = [hwnd] {
    // FALSE asks for the window's present system menu; TRUE would reset it to the default and undo
    // the state being read. An answer of -1 means the menu has no such item, which counts as not
    // closable.
    const UINT state = GetMenuState(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND);
    return state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED)) == 0;
  };

  // One switchable state, with two independent ways to read it, so that a window that merely
  // remembers what it was told does not pass.
  struct Case {
    const char* name;
    std::function<void(bool)> set;
    std::function<bool()> win32;  // what Windows says
    std::function<bool()> seam;   // what the window answers
    // The state right after open(). The loop sets the opposite first and this value last, so both
    // steps are real changes and the next case finds the shared window as it was.
    bool initially;
  };
  // The lambdas refer to window, hwnd and the helpers above by reference, so the table is good
  // only inside this test. "not focusable" passes the negated flag, since its style bit means the
  // opposite of the setter. Two cases have no getter to ask and leave seam null.
  const std::vector<Case> cases = {
      {"maximized", [&](bool on) { on ? window->maximize() : window->unmaximize(); },
       [&] { return IsZoomed(hwnd) != FALSE; }, [&] { return window->is_maximized(); }, false},
      {"minimized", [&](bool on) { on ? window->minimize() : window->unminimize(); },
       [&] { return IsIconic(hwnd) != FALSE; }, [&] { return window->is_minimized(); }, false},
      {"visible", [&](bool on) { on ? window->show() : window->hide(); },
       [&] { return IsWindowVisible(hwnd) != FALSE; }, [&] { return window->is_visible(); }, true},
      {"always on top", [&](bool on) { window->set_always_on_top(on); },
       [&] { return has_ex_style(WS_EX_TOPMOST); }, [&] { return window->is_always_on_top(); },
       false},
      {"decorated", [&](bool on) { window->set_decorations(on); },
       [&] { return has_style(WS_CAPTION); }, [&] { return window->is_decorated(); }, true},
      {"resizable", [&](bool on) { window->set_resizable(on); },
       [&] { return has_style(WS_THICKFRAME); }, [&] { return window->is_resizable(); }, true},
      {"maximizable", [&](bool on) { window->set_maximizable(on); },
       [&] { return has_style(WS_MAXIMIZEBOX); }, [&] { return window->is_maximizable(); }, true},
      {"minimizable", [&](bool on) { window->set_minimizable(on); },
       [&] { return has_style(WS_MINIMIZEBOX); }, [&] { return window->is_minimizable(); }, true},
      {"closable", [&](bool on) { window->set_closable(on); }, close_enabled,
       [&] { return window->is_closable(); }, true},
      {"enabled", [&](bool on) { window->set_enabled(on); },
       [&] { return IsWindowEnabled(hwnd) != FALSE; }, [&] { return window->is_enabled(); }, true},
      {"click-through", [&](bool on) { window->set_ignore_cursor_events(on); },
       [&] { return has_ex_style(WS_EX_TRANSPARENT | WS_EX_LAYERED); }, nullptr, false},
      {"not focusable", [&](bool on) { window->set_focusable(!on); },
       [&] { return has_ex_style(WS_EX_NOACTIVATE); }, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool on : {!c.initially, c.initially}) {
      c.set(on);
      // The window manager has a part in maximizing and minimizing, so Windows' answer may come
      // late. It is polled for up to five seconds before the window's own answer is compared.
      EXPECT_TRUE(run_until(
          *backend_, [&] { return c.win32() == on; }, 5s))
          << "set to " << on;
      // Calling an empty std::function throws, so the cases without a getter are passed over.
      if (c.seam) {
        EXPECT_EQ(c.seam(), on);
      }
    }
  }
  // Whatever was switched off and on again, the frame is whole.
  EXPECT_TRUE(has_style(WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
}

TEST_F(BackendTest, FullscreenCoversTheMonitorAndComesBack) {
  Window* window = open(small_options());
  ASSERT_NE(window, nullptr);
  HWND hwnd = hwnd_of(window);
  // The outer frame before fullscreen, compared edge by edge at the end: both place and size have
  // to come back.
  const RECT before = window_rect(hwnd);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);

  // The target is rcMonitor, not rcWork, so the window has to cover the taskbar's area too. The
  // frame is read anew at each call, the monitor once.
  auto covers_monitor = [&] {
    const RECT now = window_rect(hwnd);
    return EqualRect(&monitor.rcMonitor, &now) != FALSE;
  };
  window->set_fullscreen(true);
  EXPECT_TRUE(window->is_fullscreen());
  EXPECT_EQ(style_of(hwnd) & (WS_CAPTION | WS_THICKFRAME), 0);
  EXPECT_TRUE(covers_monitor());
  EXPECT_TRUE(window->is_decorated());  // the page's setting, kept for the way back

  window->set_fullscreen(false);
  EXPECT_FALSE(window->is_fullscreen());
  EXPECT_EQ(style_of(hwnd) & (WS_CAPTION | WS_THICKFRAME), WS_CAPTION | WS_THICKFRAME);
  // Entering is checked at once, but the return to the old frame is given turns of the loop, since
  // the window manager may settle it later.
  EXPECT_TRUE(run_until(*backend_, [&] {
    const RECT now = window_rect(hwnd);
    return EqualRect(&before, &now) != FALSE;
  }));

  // A maximized window comes back maximized.
  window->maximize();
  // The window must really be maximized before it goes fullscreen, or the last check would not be
  // about coming back to that state.
  ASSERT_TRUE(run_until(*backend_, [&] { return IsZoomed(hwnd) != FALSE; }));
  window->set_fullscreen(true);
  EXPECT_TRUE(covers_monitor());
  window->set_fullscreen(false);
  EXPECT_TRUE(run_until(*backend_, [&] { return IsZoomed(hwnd) != FALSE; }));
}

TEST_F(BackendTest, OptionsApplyAtCreation) {
  WindowOptions options = small_options();
  // open() skips its visibility check for this window; the styles and the title can be read while
  // it is hidden.
  options.visible = false;
  options.resizable = false;
  options.decorations = false;
  options.always_on_top = true;
  options.closable = false;
  // Titles are UTF-8 on the portable side and UTF-16 in Win32. The three bytes e2 80 94 become the
  // single unit 2014 and the two bytes c3 bc become 00fc; title() has to give the same bytes back.
  options.title = "Ovu PRO \xe2\x80\x94 \xc3\xbc";  // an em dash and a u with diaeresis
  Window* window = open(options);
  ASSERT_NE(window, nullptr);
  HWND hwnd = hwnd_of(window);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(style_of(hwnd) & (WS_CAPTION | WS_THICKFRAME), 0);
  EXPECT_NE(ex_style_of(hwnd) & WS_EX_TOPMOST, 0);
  EXPECT_FALSE(window->is_closable());
  EXPECT_EQ(window_text(hwnd), L"Ovu PRO \u2014 \u00fc");
  EXPECT_EQ(window->title(), options.title);
  window->set_title("\xe6\x97\xa5\xe6\x9c\xac");
  EXPECT_EQ(window_text(hwnd), L"\u65e5\u672c");

  WindowOptions maximized = small_options("big");
  maximized.maximized = true;
  Window* big = open(maximized);
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(run_until(*backend_, [&] { return IsZoomed(hwnd_of(big)) != FALSE; }));
}

// ---- icons and the background

TEST_F(BackendTest, SetIconShowsThePagesImage) {
  Window* window = open(small_options());
  ASSERT_NE(window, nullptr);
  HWND hwnd = hwnd_of(window);
  const Image image = pattern_icon(7);
  window->set_icon(image);
  auto small = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0));
  auto big = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0));
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(icon_rgba(small, 16, 16), image.rgba);
  // The page supplies a single image, so the big and the small icon are one and the same handle.
  EXPECT_EQ(big, small);
}

TEST_F(BackendTest, BackgroundFollowsTheColourAndTheTheme) {
  Window* window = open(small_options());
  ASSERT_NE(window, nullptr);
  HWND hwnd = hwnd_of(window);
  // The window's own WM_ERASEBKGND, painted into a bitmap of ours.
  auto painted = [hwnd] {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen's DC on purpose: a new memory DC holds a monochrome bitmap, and a
    // bitmap compatible with that would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 700, 500);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // The message carries the DC to paint on, so the window draws into the bitmap and not on the
    // screen. It is sent, not posted, so the pixel is ready on the next line.
    SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const COLORREF pixel = GetPixel(dc, 10, 10);
    // A bitmap can't be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return pixel;
  };
  // An empty colour leaves the background to the theme, and an empty theme leaves the window to
  // follow the application or the system.
  struct Case {
    std::optional<platform::Color> colour;
    std::optional<Theme> theme;
    COLORREF expected;
  };
  // The first case pairs a colour with the dark theme to show that the colour wins. In the second
  // the alpha of 0 makes no difference. The last two have no colour and differ by theme alone.
  const Case cases[] = {
      {platform::Color{200, 30, 40, 255}, Theme::dark, RGB(200, 30, 40)},
      {platform::Color{1, 2, 3, 0}, std::nullopt, RGB(1, 2, 3)},  // GDI draws opaque
      {std::nullopt, Theme::dark, RGB(0x20, 0x20, 0x20)},
      {std::nullopt, Theme::light, GetSysColor(COLOR_WINDOW)},
  };
  for (const auto& c : cases) {
    // Both values are set for each case, so nothing carries over from the case before.
    window->set_theme(c.theme);
    window->set_background_color(c.colour);
    EXPECT_EQ(painted(), c.expected);
  }
}

// ---- closing

TEST_F(BackendTest, CloseRequestMayKeepTheWindowOpen) {
  Recorder recorder;
  Window* window = open(small_options(), &recorder);
  ASSERT_NE(window, nullptr);
  // The handle is kept apart from the window object, because it is still asked about after the
  // window has been destroyed.
  HWND hwnd = recorder.hwnd;

  // As the title bar's close button does.
  recorder.keep_open = true;
  // Posted, so that it reaches the window through the running loop, like a real click.
  PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(run_until(*backend_, [&] { return recorder.close_requests == 1; }));
  // The request has been counted by now; these further turns give a destruction that should not
  // follow the chance to show itself.
  settle(*backend_);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(backend_->windows().size(), 1u);

  // A window that may not be closed ignores the command (Alt+F4, the taskbar) altogether.
  window->set_closable(false);
  PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  settle(*backend_);
  // Still 1: the command was dropped before the close callback, although keep_open alone would
  // also have kept the window.
  EXPECT_EQ(recorder.close_requests, 1);
  window->set_closable(true);

  recorder.keep_open = false;
  PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  // Only the handle and the recorder are used after this point, since the window object may be
  // gone.
  ASSERT_TRUE(run_until(*backend_, [&] { return recorder.destroyed == 1; }));
  EXPECT_EQ(recorder.close_requests, 2);
  EXPECT_TRUE(recorder.existed_when_destroyed);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(backend_->windows().empty());
}

TEST_F(BackendTest, CloseAsksAndDestroyDoesNot) {
  Recorder asked;
  Recorder destroyed;
  Window* first = open(small_options("first"), &asked);
  Window* second = open(small_options("second"), &destroyed);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // keep_open is false in the recorder, so the request is granted. close() asks and destroys
  // before it returns: the counts are read with no turn of the loop in between.
  first->close();
  EXPECT_EQ(asked.close_requests, 1);
  EXPECT_EQ(asked.destroyed, 1);
  second->destroy();
  // destroy() skips the question but still reports the end, while the handle is valid.
  EXPECT_EQ(destroyed.close_requests, 0);
  EXPECT_EQ(destroyed.destroyed, 1);
  EXPECT_TRUE(destroyed.existed_when_destroyed);
  EXPECT_TRUE(backend_->windows().empty());
  // The objects stay until the loop turns: the core still holds them while it hears of it.
  settle(*backend_);
}

// ---- focus

TEST_F(BackendTest, FocusMovesBetweenWindows) {
  Recorder a;
  Recorder b;
  Window* first = open(small_options("a"), &a);
  Window* second = open(small_options("b"), &b);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  first->focus();
  // The emptiness check comes first, since back() needs an element. The last value counts, because
  // opening the two windows may already have moved the focus about.
  ASSERT_TRUE(run_until(*backend_, [&] { return !a.focus.empty() && a.focus.back(); }));
  EXPECT_EQ(GetForegroundWindow(), a.hwnd);
  EXPECT_TRUE(first->is_focused());
  EXPECT_FALSE(second->is_focused());

  second->focus();
  // Gaining and losing are two separate reports whose order is not assumed, so the wait covers
  // both before either window is asked.
  ASSERT_TRUE(run_until(*backend_, [&] {
    return !b.focus.empty() && b.focus.back() && !a.focus.empty() && !a.focus.back();
  }));
  EXPECT_EQ(GetForegroundWindow(), b.hwnd);
  EXPECT_TRUE(second->is_focused());
  EXPECT_FALSE(first->is_focused());
  // Each change is reported once.
  EXPECT_EQ(std::adjacent_find(a.focus.begin(), a.focus.end()), a.focus.end());
  // adjacent_find looks for two equal neighbours: true, false, true passes, while true, true would
  // be a repeated report.
  EXPECT_EQ(std::adjacent_find(b.focus.begin(), b.focus.end()), b.focus.end());
}

// ---- the theme

class ThemeTest : public BackendTest {
 protected:
  // The value under this key belongs to the whole user account, not to the test, which is why the
  // fixture saves and restores it.
  static constexpr wchar_t kKey[] =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

  // Hides the base fixture's SetUp, which must be called here or there would be no backend.
  void SetUp() override {
    BackendTest::SetUp();
    DWORD value = 0;
    DWORD size = sizeof value;
    // A value that is absent or not a DWORD makes this fail and leaves saved_ empty.
    if (RegGetValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr,
                     &value, &size) == ERROR_SUCCESS) {
      saved_ = value;
    }
  }
  // GoogleTest also runs this after a failed assertion in the test, so the user's setting comes
  // back in that case too. If there was no value before, the one the test wrote is deleted rather
  // than set to a default.
  void TearDown() override {
    if (saved_) {
      set_system_light(*saved_ != 0);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme");
    }
  }
  // Writes the registry alone. Open windows learn of the change through announce(), so a test can
  // tell the setting and the notice apart.
  static void set_system_light(bool light) {
    const DWORD value = light ? 1 : 0;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme", REG_DWORD, &value,
                              sizeof value),
              ERROR_SUCCESS);
  }
  // As Windows tells every top-level window when the user switches.
  static void announce(HWND hwnd) {
    // Sent to the given window alone and handled before the call returns, so its reports can be
    // checked straight away.
    SendMessageW(hwnd, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  }

  // Empty when the user had no such value, which is different from a stored 0 (dark).
  std::optional<DWORD> saved_;
};

TEST_F(ThemeTest, WindowsFollowTheSystemUnlessTold) {
  // Set before any window opens, so that the following window starts light whatever the machine's
  // own setting is.
  set_system_light(true);
  Recorder follows;
  Recorder forced;
  Window* following = open(small_options("follows"), &follows);
  WindowOptions dark = small_options("forced");
  dark.theme = Theme::dark;
  Window* fixed = open(dark, &forced);
  ASSERT_NE(following, nullptr);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(following->theme(), Theme::light);
  EXPECT_EQ(fixed->theme(), Theme::dark);

  set_system_light(false);
  announce(follows.hwnd);
  // The forced window gets the same notice, so its empty list shows that it ignored the change and
  // not that it never heard of it.
  announce(forced.hwnd);
  EXPECT_EQ(follows.themes, std::vector<Theme>{Theme::dark});
  EXPECT_TRUE(forced.themes.empty());
  EXPECT_EQ(following->theme(), Theme::dark);

  // The application's choice reaches every window, and windows opened later.
  backend_->set_app_theme(Theme::light);
  EXPECT_EQ(following->theme(), Theme::light);
  EXPECT_EQ(fixed->theme(), Theme::light);
  // One entry: this is the forced window's first change, from its own dark to the application's
  // light.
  EXPECT_EQ(forced.themes, std::vector<Theme>{Theme::light});
  Window* later = open(small_options("later"));
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->theme(), Theme::light);

  // None: back to the system's (dark now).
  backend_->set_app_theme(std::nullopt);
  // The registry still says dark from the step above, so dropping the application's choice changes
  // both windows without another notice.
  EXPECT_EQ(following->theme(), Theme::dark);
  EXPECT_EQ(later->theme(), Theme::dark);
  // The full history: dark from the system, light from the application, dark again once that
  // choice is dropped. A repeated report would make the list longer.
  EXPECT_EQ(follows.themes, (std::vector<Theme>{Theme::dark, Theme::light, Theme::dark}));
}

// ---- monitors and the pointer

TEST_F(BackendTest, MonitorsAsWindowsDescribesThem) {
  const auto monitors = backend_->monitors();
  ASSERT_FALSE(monitors.empty());
  const auto primary = backend_->primary_monitor();
  ASSERT_TRUE(primary);
  // Wine's default is 96 DPI everywhere.
  EXPECT_EQ(primary->scale_factor, 1.0);
  // Windows places the primary monitor at the origin of the virtual screen.
  EXPECT_EQ(primary->position, (PhysicalPosition{0, 0}));
  ASSERT_TRUE(primary->name);
  // rfind with position 0 can match only at the start, so this is a test for a prefix; the
  // display's number after it may vary.
  EXPECT_EQ(primary->name->rfind("\\\\.\\DISPLAY", 0), 0u) << *primary->name;
  EXPECT_EQ(primary->size.width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
  EXPECT_EQ(primary->size.height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
  RECT work{};
  // SPI_GETWORKAREA describes the primary monitor, so it can be compared with primary directly.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(primary->work_area_position, (PhysicalPosition{work.left, work.top}));
  EXPECT_EQ(primary->work_area_size.width, static_cast<std::uint32_t>(work.right - work.left));
  EXPECT_EQ(primary->work_area_size.height, static_cast<std::uint32_t>(work.bottom - work.top));
  EXPECT_TRUE(std::any_of(monitors.begin(), monitors.end(),
                          [&](const auto& m) { return m.name == primary->name; }));

  Window* window = open(small_options());
  ASSERT_NE(window, nullptr);
  const auto current = window->current_monitor();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->name, primary->name);

  ASSERT_TRUE(SetCursorPos(37, 45));
  const auto cursor = backend_->cursor_position();
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->x, 37.0);
  EXPECT_EQ(cursor->y, 45.0);
  // Relative to the client area.
  window->set_cursor_position({10, 20});
  // The same client point, turned into screen coordinates by Windows, since GetCursorPos answers
  // in those.
  POINT expected{10, 20};
  ClientToScreen(hwnd_of(window), &expected);
  POINT now{};
  GetCursorPos(&now);
  EXPECT_EQ(now.x, expected.x);
  EXPECT_EQ(now.y, expected.y);
}

TEST_F(BackendTest, CursorShapeVisibilityAndGrab) {
  Window* window = open(small_options());
  ASSERT_NE(window, nullptr);
  HWND hwnd = hwnd_of(window);
  window->focus();
  ASSERT_TRUE(run_until(*backend_, [&] { return GetForegroundWindow() == hwnd; }));
  // Puts the pointer over the client area, where the window decides its shape.
  window->set_cursor_position({50, 50});

  window->set_cursor_icon(platform::CursorIcon::not_allowed);
  // LoadCursorW returns the same shared handle for a system cursor each time, so comparing handles
  // compares shapes.
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, MAKEINTRESOURCEW(32648)));  // IDC_NO
  window->set_cursor_icon(platform::CursorIcon::ew_resize);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, MAKEINTRESOURCEW(32644)));  // IDC_SIZEWE
  window->set_cursor_visible(false);
  // A hidden pointer is a null cursor. The shape chosen before has to survive it and return two
  // lines further down.
  EXPECT_EQ(GetCursor(), nullptr);
  window->set_cursor_visible(true);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, MAKEINTRESOURCEW(32644)));

  ASSERT_TRUE(window->set_cursor_grab(true));
  RECT client = client_rect(hwnd);
  // A RECT is laid out as two POINTs, so a count of 2 moves both corners from client to screen
  // coordinates, the ones GetClipCursor uses.
  MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
  RECT clip{};
  GetClipCursor(&clip);
  EXPECT_TRUE(EqualRect(&clip, &client));
  ASSERT_TRUE(window->set_cursor_grab(false));
  GetClipCursor(&clip);
  // With no clip the rectangle is the whole virtual screen, so its width tells that the grab was
  // released.
  EXPECT_EQ(clip.right - clip.left, GetSystemMetrics(SM_CXVIRTUALSCREEN));

  window->hide();
  // A hidden window can't hold the pointer, and the call says so by failing.
  EXPECT_FALSE(window->set_cursor_grab(true));
}

TEST_F(BackendTest, DraggingNeedsThePressedButton) {
  Window* window = open(small_options());
  ASSERT_NE(window, nullptr);
  // No button is down on the virtual display.
  const auto drag = window->start_dragging();
  // The error text may be read only from a failed result, so that is made sure of first.
  ASSERT_FALSE(drag);
  EXPECT_EQ(drag.error(), "runtime error: the primary mouse button is not pressed");
  EXPECT_FALSE(window->start_resize_dragging(platform::ResizeDirection::south_east));
}

// ---- the main queue and the loop

TEST_F(BackendTest, PostsFromAnyThreadRunInOrder) {
  // Filled by the posted tasks, which the loop runs one after another on this thread, so it needs
  // no lock although the posts come from another.
  std::vector<int> ran;
  constexpr int kTasks = 2000;
  std::thread poster([&] {
    // i is captured by value, as it has moved on by the time the task runs; the same number then
    // serves to check the order.
    for (int i = 0; i < kTasks; ++i) backend_->post([&ran, i] { ran.push_back(i); });
  });
  ASSERT_TRUE(run_until(*backend_, [&] { return ran.size() == kTasks; }));
  poster.join();
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);

  // A query from another thread waits for the loop's answer.
  std::atomic<bool> answered{false};
  // Written before answered is set and read after the join, so a plain variable is enough. It
  // stays empty if the query fails, and then it does not equal true.
  std::optional<bool> on_main;
  std::thread asker([&] {
    auto result =
        platform::run_on_main(*backend_->main_queue(), [&] { return backend_->is_main_thread(); });
    if (result) on_main = *result;
    answered = true;
  });
  // The loop has to turn before the join: the asking thread is blocked until the loop runs its
  // query, so joining first would leave both waiting for each other.
  EXPECT_TRUE(run_until(*backend_, [&] { return answered.load(); }));
  asker.join();
  EXPECT_EQ(on_main, true);
}

TEST_F(BackendTest, RunStartsWithReadyAndEndsWithQuit) {
  bool ready_ran = false;
  const int code = backend_->run([&] {
    ready_ran = true;
    EXPECT_TRUE(backend_->is_main_thread());
    // The loop is already running here, so this quit ends the current run and its code is what run
    // returns.
    backend_->quit(3);
  });
  EXPECT_TRUE(ready_ran);
  EXPECT_EQ(code, 3);
  // A quit before the loop runs ends the next run at once.
  backend_->quit(5);
  EXPECT_EQ(backend_->run([] { ADD_FAILURE() << "ready ran after a quit"; }), 5);
  EXPECT_EQ(backend_->profile(), platform::Profile::windows);
}

TEST_F(BackendTest, TasksRunWhileADialogHoldsTheLoop) {
  // A modal loop of Windows' own (here a message box) still drains the queue: a task posted
  // from another thread while the box is up finds it and presses OK.
  bool found_box = false;
  // A named std::function, so that the task can post itself again while the box is not up yet. The
  // result is passed out of EnumThreadWindows through the LPARAM.
  std::function<void()> press_ok = [&] {
    HWND box = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM out) {
          wchar_t name[16] = {};
          GetClassNameW(h, name, 16);
          // #32770 is the window class of Windows' standard dialogs. TRUE goes on to the next
          // window, FALSE ends the search at the first match.
          if (std::wcscmp(name, L"#32770") != 0 || !IsWindowVisible(h)) return TRUE;
          *reinterpret_cast<HWND*>(out) = h;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&box));
    if (box == nullptr) {
      backend_->post(press_ok);  // not up yet: the loop's next turn
      return;
    }
    found_box = true;
    // Posted rather than sent, so this task is over before the box begins to close.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  };
  bool box_closed = false;
  backend_->post([&] {
    // The thread must start before the box opens: MessageBoxW does not return until OK is pressed,
    // and that press depends on this thread's post. The join can then come after the box.
    std::thread poster([&] { backend_->post(press_ok); });
    MessageBoxW(nullptr, L"waiting", L"queue test", MB_OK);
    poster.join();
    box_closed = true;
  });
  EXPECT_TRUE(run_until(*backend_, [&] { return box_closed; }));
  EXPECT_TRUE(found_box);
}

// ---- web views

TEST_F(BackendTest, WithoutARuntimeAWebViewShowsTheDialogAndFails) {
  // Wine has no WebView2 runtime, and no loader sits beside this program.
  ASSERT_FALSE(platform::win32::installed_runtime_version());
  Window* window = open(small_options(), nullptr);
  ASSERT_NE(window, nullptr);
  // The dialog holds the loop until it is dismissed: a timer of this thread presses OK.
  static int dialogs = 0;
  // A callback without captures can reach only statics, and a static keeps its value when the test
  // is repeated in the same process, so it is cleared here.
  dialogs = 0;
  // With no window the timer belongs to the thread, and its callback runs from whichever loop
  // dispatches messages, the dialog's own included. Windows picks the id, which KillTimer needs
  // later.
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM) {
          wchar_t title[16] = {};
          GetWindowTextW(h, title, 16);
          // The dialog is recognised by its title among the thread's visible windows; others are
          // passed over.
          if (std::wcscmp(title, L"Error") != 0 || !IsWindowVisible(h)) return TRUE;
          ++dialogs;
          PostMessageW(h, WM_COMMAND, IDOK, 0);
          return FALSE;
        },
        0);
  });
  auto webview = backend_->create_webview(*window, platform::WebViewSpec{});
  // Stopped before the assertions, so that a failing one can't leave the timer pressing OK in
  // later tests.
  KillTimer(nullptr, timer);
  ASSERT_FALSE(webview);
  EXPECT_EQ(webview.error(), platform::win32::kMissingRuntimeError);
  // At least one, not exactly one: a second tick may come before the first OK has closed the
  // dialog, and it counts again.
  EXPECT_GE(dialogs, 1);
}

// ---- files dragged onto a window

// A drag source's data: the files as Explorer offers them (CF_HDROP).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class FileData final : public IDataObject {
 public:
  // An empty list stands for a drag without files: both GetData and QueryGetData then refuse
  // CF_HDROP.
  explicit FileData(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}
  // Hands out the pointer without counting, which fits the constant counts below. As COM asks, an
  // unknown interface also sets the result to null.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
      *out = static_cast<IDataObject*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count is constant, so no Release can delete the object; it ends with its scope.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }  // lives on the test's stack
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (format->cfFormat != CF_HDROP || paths_.empty()) return DV_E_FORMATETC;
    std::wstring list;
    // The list format ends each path with a null and the whole list with one more: "a" and "b"
    // become a, 0, b, 0, 0.
    for (const auto& p : paths_) list += p + L'\0';
    list += L'\0';
    // The header comes first and the text right behind it. For that five-unit list this is 20 + 5
    // x 2 = 30 bytes.
    const SIZE_T bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GHND, bytes);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // The offset from the start of the block to the text. fWide then marks the text as UTF-16;
    // without it the receiver would read single bytes.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(drop + 1, list.data(), list.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    // Null means that the receiver frees the memory itself through ReleaseStgMedium, so this
    // object keeps no hold on it.
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  // Has to agree with GetData, so that a target that asks first gets the same answer as one that
  // just fetches.
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    return format->cfFormat == CF_HDROP && !paths_.empty() ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }

 private:
  std::vector<std::wstring> paths_;
};
#pragma GCC diagnostic pop

TEST_F(BackendTest, OnlyWindowsThatHandleDropsRegisterForThem) {
  // OLE lets one drop target per window: registering a second tells whether there is one.
  WindowOptions with = small_options("with");
  WindowOptions without = small_options("without");
  without.drag_drop = false;
  Window* handles = open(with);
  Window* leaves = open(without);
  ASSERT_NE(handles, nullptr);
  ASSERT_NE(leaves, nullptr);
  FileData unused({});
  auto* target = reinterpret_cast<IDropTarget*>(&unused);  // never called
  EXPECT_EQ(RegisterDragDrop(hwnd_of(handles), target), DRAGDROP_E_ALREADYREGISTERED);
  EXPECT_EQ(RegisterDragDrop(hwnd_of(leaves), target), S_OK);
  // The registered pointer is a local of this test while the window outlives it, so the
  // registration is taken back before the object goes.
  RevokeDragDrop(hwnd_of(leaves));
}

TEST_F(BackendTest, DropTargetReportsFilesWithClientPoints) {
  Window* window = open(small_options());
  ASSERT_NE(window, nullptr);
  HWND hwnd = hwnd_of(window);
  std::vector<std::string> log;
  std::vector<std::vector<std::string>> paths;
  std::vector<platform::DragPosition> points;
  WindowEvents events;
  events.drag_entered = [&](std::vector<std::string> p, platform::DragPosition at) {
    log.push_back("enter");
    paths.push_back(std::move(p));
    points.push_back(at);
  };
  events.drag_moved = [&](platform::DragPosition at) {
    log.push_back("over");
    points.push_back(at);
  };
  events.dropped = [&](std::vector<std::string> p, platform::DragPosition at) {
    log.push_back("drop");
    paths.push_back(std::move(p));
    points.push_back(at);
  };
  events.drag_left = [&] { log.push_back("leave"); };
  // A target built directly on the test's own events, apart from the one the window registered, so
  // each call can be made by hand without a real drag.
  auto target = platform::win32::ComPtr<platform::win32::DropTarget>::adopt(
      new platform::win32::DropTarget(hwnd, events));

  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  // OLE passes screen points, so the window's origin is added here and the target has to take it
  // off again to report 10,20 as 10,20.
  auto at = [&](LONG x, LONG y) { return POINTL{origin.x + x, origin.y + y}; };
  FileData files({L"C:\\data\\report.pdf", L"C:\\donn\u00e9es\\\u65e5\u672c.txt"});
  // The literal is split after \xa9 because a hex escape takes every hex digit that follows, and
  // the e of the next letters is one.
  const std::vector<std::string> expected = {"C:\\data\\report.pdf",
                                             "C:\\donn\xc3\xa9"
                                             "es\\\xe6\x97\xa5\xe6\x9c\xac.txt"};
  // The effect goes in as what the source allows and comes back as what the target chose, so it is
  // set again before later calls. Copy is chosen even where a move is allowed.
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  target->DragEnter(&files, MK_LBUTTON, at(10, 20), &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  effect = DROPEFFECT_COPY;
  target->DragOver(MK_LBUTTON, at(30, 40), &effect);
  target->DragLeave();
  effect = DROPEFFECT_COPY;
  target->DragEnter(&files, MK_LBUTTON, at(1, 2), &effect);
  effect = DROPEFFECT_COPY;
  target->Drop(&files, 0, at(5, 6), &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  // A drop ends the drag by itself, with no leave after it, and the second enter shows that a
  // target can be used again after one.
  EXPECT_EQ(log, (std::vector<std::string>{"enter", "over", "leave", "enter", "drop"}));
  EXPECT_EQ(paths, (std::vector<std::vector<std::string>>{expected, expected, expected}));
  EXPECT_EQ(points, (std::vector<platform::DragPosition>{{10, 20}, {30, 40}, {1, 2}, {5, 6}}));

  // A drag that carries no files (text from another program) is refused and never reported.
  log.clear();
  FileData text({});
  effect = DROPEFFECT_COPY;
  target->DragEnter(&text, MK_LBUTTON, at(1, 1), &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  // The effect is still none from the refused enter. The target has to remember that refusal,
  // because DragOver gets no data object to look at.
  target->DragOver(MK_LBUTTON, at(2, 2), &effect);
  target->Drop(&text, 0, at(2, 2), &effect);
  EXPECT_TRUE(log.empty());

  // Once its window is gone, a drag still over it reports nothing.
  effect = DROPEFFECT_COPY;
  target->DragEnter(&files, MK_LBUTTON, at(1, 1), &effect);
  // The object outlives its window, since a drag in progress may still hold it. From here on it
  // must answer calls but no longer use the window or the events.
  target->detach();
  target->DragOver(MK_LBUTTON, at(2, 2), &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  target->Drop(&files, 0, at(2, 2), &effect);
  // The single entry comes from the enter before detach; the move and the drop after it added
  // nothing.
  EXPECT_EQ(log, std::vector<std::string>{"enter"});
}

// ---- what the seam has no method for yet

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_F(BackendTest, ContentProtectionSetsTheDisplayAffinity) {
  Window* window = open(small_options());
  ASSERT_NE(window, nullptr);
  HWND hwnd = hwnd_of(window);
  // Content protection is not part of the portable Window interface, so the test goes to the Win32
  // class itself.
  auto* native = static_cast<NativeWindow*>(window);
  native->set_content_protected(true);
  // Starts at a value that is none of the affinities compared below, so a result that was never
  // written can't pass.
  DWORD affinity = 0xFFFF;
  ASSERT_TRUE(GetWindowDisplayAffinity(hwnd, &affinity));
  if (running_under_wine()) {
    // Wine 8 refuses every display affinity: the window stays capturable there, and the
    // refusal is tolerated.
    EXPECT_EQ(affinity, static_cast<DWORD>(WDA_NONE));
  } else {
    // WDA_EXCLUDEFROMCAPTURE from Windows 10 2004 on, WDA_MONITOR (shown black) before.
    EXPECT_TRUE(affinity == WDA_EXCLUDEFROMCAPTURE || affinity == WDA_MONITOR) << affinity;
  }
  native->set_content_protected(false);
  ASSERT_TRUE(GetWindowDisplayAffinity(hwnd, &affinity));
  // Switching protection off has to end at no affinity on both systems, whichever value was
  // reached before.
  EXPECT_EQ(affinity, static_cast<DWORD>(WDA_NONE));
}

}  // namespace
}  // namespace ovu::win32_test
