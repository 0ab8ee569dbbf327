/*
 * Plays the window system in memory: windows and web views hold plain state, record what is asked
 * of them and call the handlers they were created with. FakeBackend creates and owns them, and its
 * windows and web views reach back to it for monitors, the cursor and the task queue. Posted work
 * waits in that queue until run_pending drains it, so some calls have effects that show later.
 * Closing moves an object from the live list to a retired list instead of deleting it, which keeps
 * pointers to it valid while lookups no longer find it.
 */
#include "platform/fake/fake_backend.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace ovu::platform::fake {

// ---- directories ---------------------------------------------------------------------------

FakeDirectories FakeDirectories::typical(Profile profile, std::string_view name) {
  // Fills just the tables that the profile's system would have: known folders for Windows,
  // environment variables and XDG user directories otherwise. Lookups in the other tables then
  // find nothing, so code that asks for the wrong system's source gets no value.
  FakeDirectories d;
  if (profile == Profile::windows) {
    const std::string user = R"(C:\Users\)" + std::string(name);
    d.known_folders = {
        {"LocalAppData", user + R"(\AppData\Local)"},
        {"RoamingAppData", user + R"(\AppData\Roaming)"},
        {"Music", user + R"(\Music)"},
        {"Documents", user + R"(\Documents)"},
        {"Downloads", user + R"(\Downloads)"},
        {"Pictures", user + R"(\Pictures)"},
        {"Public", R"(C:\Users\Public)"},
        {"Videos", user + R"(\Videos)"},
        {"Desktop", user + R"(\Desktop)"},
        {"Profile", user},
        {"Templates", user + R"(\AppData\Roaming\Microsoft\Windows\Templates)"},
    };
    d.home = user;
    // This path ends in a separator, as Windows reports its temporary directory, while "/tmp"
    // below does not; code that joins paths meets both forms.
    d.temp = user + R"(\AppData\Local\Temp\)";
    d.executable = R"(C:\Program Files\Ovu PRO)";
    d.current = user;
  } else {
    const std::string home = "/home/" + std::string(name);
    d.env_vars = {{"HOME", home}};
    d.user_dirs = {
        {"XDG_MUSIC_DIR", home + "/Music"},        {"XDG_DOCUMENTS_DIR", home + "/Documents"},
        {"XDG_DOWNLOAD_DIR", home + "/Downloads"}, {"XDG_PICTURES_DIR", home + "/Pictures"},
        {"XDG_PUBLICSHARE_DIR", home + "/Public"}, {"XDG_VIDEOS_DIR", home + "/Videos"},
        {"XDG_DESKTOP_DIR", home + "/Desktop"},    {"XDG_TEMPLATES_DIR", home + "/Templates"},
    };
    d.home = home;
    d.temp = "/tmp";
    d.executable = "/opt/ovu-pro";
    d.current = home;
  }
  return d;
}

// An unknown name gives nullopt, not an empty string, so a missing entry differs from an empty
// one. The next two lookups work alike on their own tables.
std::optional<std::string> FakeDirectories::known_folder(std::string_view name) const {
  auto it = known_folders.find(name);
  return it == known_folders.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<std::string> FakeDirectories::env(std::string_view name) const {
  auto it = env_vars.find(name);
  return it == env_vars.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<std::string> FakeDirectories::user_dir(std::string_view key) const {
  auto it = user_dirs.find(key);
  return it == user_dirs.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// ---- web view ------------------------------------------------------------------------------

FakeWebView::FakeWebView(FakeBackend& backend, FakeWindow& window, WebViewSpec spec)
    : backend_(backend), window_(window), spec_(std::move(spec)), url_(spec_.url) {}

Window& FakeWebView::window() {
  return window_;
}

// The swap leaves the stored list empty, so each call returns what was gathered since the last
// one.
std::vector<std::string> FakeWebView::take_evaluated() {
  std::vector<std::string> out;
  out.swap(evaluated_);
  return out;
}

// Hands the request to the scheme's handler and returns a slot shared with the reply callback. The
// slot is empty until the handler replies, which may be after this call; the queue is not run
// here, so a caller can look at the state in between.
std::shared_ptr<std::optional<SchemeResponse>> FakeWebView::send_request(std::string_view scheme,
                                                                         SchemeRequest request) {
  auto slot = std::make_shared<std::optional<SchemeResponse>>();
  // The first entry with this name takes the request. It is moved into the handler, so the loop
  // must end there.
  for (auto& [name, handler] : spec_.schemes) {
    if (name != scheme) continue;
    // A second reply would be a fault of the handler; keep the first, as an engine would.
    handler(std::move(request), [slot](SchemeResponse response) {
      if (!slot->has_value()) *slot = std::move(response);
    });
    return slot;
  }
  return slot;  // no such scheme: the request goes nowhere
}

// Drains the queue before reading the slot, so a reply sent from a posted task is seen. The result
// is nullopt for an unknown scheme or a reply that has not come by then.
std::optional<SchemeResponse> FakeWebView::request(std::string_view scheme, SchemeRequest request) {
  auto slot = send_request(scheme, std::move(request));
  backend_.run_pending();
  return *slot;
}

// Delivers the message and then runs the work its handler posted; send_message alone leaves that
// work waiting.
void FakeWebView::post_message(std::string text, std::string document_url) {
  send_message(std::move(text), std::move(document_url));
  backend_.run_pending();
}

// Without a handler the message is dropped. That includes a released web view, since release()
// clears the handler.
void FakeWebView::send_message(std::string text, std::string document_url) {
  if (spec_.on_message) spec_.on_message(std::move(text), std::move(document_url));
}

// The address is stored before the handler runs, so a handler that asks for it sees the new
// document.
void FakeWebView::commit_document(std::string url) {
  url_ = std::move(url);
  if (spec_.on_document_committed) spec_.on_document_committed(url_);
  backend_.run_pending();
}

// Follows the window's client area until a size of its own is set.
PhysicalSize FakeWebView::size() const {
  return size_.value_or(window_.inner_size());
}

// The count rises at once, but the answer waits for the queue to run. The callback is called
// without a check, so it must not be empty.
void FakeWebView::clear_browsing_data(std::function<void(Status)> done) {
  ++data_clears_;
  // As an engine does: the answer comes later, from the main loop.
  backend_.post([done = std::move(done)] { done(ok_status()); });
}

// Marks the view as gone and drops its handlers, which frees what they captured. The lists are
// left alone: both retire functions call this and then move the ownership themselves.
void FakeWebView::release() {
  destroyed_ = true;
  // As an engine's web view does when it goes: its handlers, and what they hold, go with it.
  spec_.schemes.clear();
  spec_.on_message = nullptr;
  spec_.on_document_committed = nullptr;
  spec_.on_closed = nullptr;
}

// A second call does nothing once the view is released. The object is still alive when this
// returns, because retire keeps it in the retired list.
void FakeWebView::close() {
  if (destroyed_) return;
  // Taken out before the call because release() clears the field, and the callback must stay alive
  // while it runs.
  auto closed = std::move(spec_.on_closed);
  if (closed) closed();
  backend_.retire(*this);
}

// ---- window --------------------------------------------------------------------------------

namespace {
// Page-given positions reach the full range: sums with an origin saturate, as a real window
// system's coordinates end at its own limits, instead of overflowing.
std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  // Two 32-bit values cannot overflow a 64-bit sum, so the clamp sees the true total: 2147483647 +
  // 30 gives 2147483647.
  const std::int64_t sum = std::int64_t{a} + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// A negative length becomes 0 before it is scaled and rounded.
std::uint32_t physical(double logical, double scale) {
  return static_cast<std::uint32_t>(std::llround(std::max(0.0, logical) * scale));
}
}  // namespace

// Sizes are taken at scale 1, so the given width and height become device pixels directly. A
// window that starts hidden starts without focus even if focus was asked for. No event handler is
// called for this initial state.
FakeWindow::FakeWindow(FakeBackend& backend, const WindowOptions& settings, WindowEvents events)
    : backend_(backend),
      label_(settings.label),
      title_(settings.title),
      inner_size_{physical(settings.width, 1.0), physical(settings.height, 1.0)},
      visible_(settings.visible),
      focused_(settings.focus && settings.visible),
      maximized_(settings.maximized),
      fullscreen_(settings.fullscreen),
      resizable_(settings.resizable),
      drag_drop_(settings.drag_drop),
      events_(std::move(events)) {
  state_.decorated = settings.decorations;
  state_.closable = settings.closable;
  state_.focusable = settings.focusable;
  state_.always_on_top = settings.always_on_top;
  state_.always_on_bottom = settings.always_on_bottom;
  state_.skip_taskbar = settings.skip_taskbar;
  state_.all_workspaces = settings.visible_on_all_workspaces;
  state_.forced_theme = settings.theme;
  state_.background = settings.background;
  // A title bar of 30 and borders of 1 around the client area, as a plain decorated window.
  const std::uint32_t frame = settings.decorations ? 1 : 0;
  const std::uint32_t bar = settings.decorations ? 30 : 0;
  // An 800 by 600 client area with decorations gives an outer size of 802 by 631: a border on both
  // sides, the bar on top and a border below.
  outer_size_ = {inner_size_.width + 2 * frame, inner_size_.height + bar + frame};
  // The given position is that of the outer frame; fractions are cut off and an absent coordinate
  // is 0. With decorations the client area then starts 1 to the right and 30 down.
  outer_position_ = {static_cast<std::int32_t>(settings.x.value_or(0)),
                     static_cast<std::int32_t>(settings.y.value_or(0))};
  inner_position_ = {outer_position_.x + static_cast<std::int32_t>(frame),
                     outer_position_.y + static_cast<std::int32_t>(bar)};
}

std::vector<WebView*> FakeWindow::webviews() {
  return {webviews_.begin(), webviews_.end()};
}

// The handler can keep the window open by returning true; without a handler, or on false, the
// window is destroyed. destroy() itself does not ask.
void FakeWindow::close() {
  if (destroyed_) return;
  if (events_.close_requested && events_.close_requested()) return;
  destroy();
}

void FakeWindow::destroy() {
  if (destroyed_) return;
  // Set before the handler runs, so a close() or destroy() called from inside it returns at once.
  destroyed_ = true;
  // The window is still in the backend's list here and its web views are still attached, so the
  // handler can look them up. Retiring first would hide them.
  if (events_.destroyed) events_.destroyed();
  backend_.retire(*this);
}

// Takes a client size and keeps the frame's share: a decorated window set to 1000 by 700 becomes
// 1002 by 731 outside. The event carries the client size and is sent even if nothing changed.
void FakeWindow::resize(PhysicalSize inner) {
  const std::uint32_t dw = outer_size_.width - inner_size_.width;
  const std::uint32_t dh = outer_size_.height - inner_size_.height;
  inner_size_ = inner;
  outer_size_ = {inner.width + dw, inner.height + dh};
  if (events_.resized) events_.resized(inner);
}

// Takes the outer position and keeps the client area's offset from it: a decorated window moved to
// (100, 50) has its client area at (101, 80). The event carries the outer position.
void FakeWindow::move(PhysicalPosition outer) {
  const std::int32_t dx = inner_position_.x - outer_position_.x;
  const std::int32_t dy = inner_position_.y - outer_position_.y;
  outer_position_ = outer;
  inner_position_ = {saturating_add(outer.x, dx), saturating_add(outer.y, dy)};
  if (events_.moved) events_.moved(outer);
}

// This and the three drag calls below do nothing when the window was created with drag and drop
// off, even if handlers are set.
void FakeWindow::drag_enter(std::vector<std::string> paths, DragPosition position) {
  if (drag_drop_ && events_.drag_entered) events_.drag_entered(std::move(paths), position);
}

void FakeWindow::drag_over(DragPosition position) {
  if (drag_drop_ && events_.drag_moved) events_.drag_moved(position);
}

void FakeWindow::drop(std::vector<std::string> paths, DragPosition position) {
  if (drag_drop_ && events_.dropped) events_.dropped(std::move(paths), position);
}

void FakeWindow::drag_leave() {
  if (drag_drop_ && events_.drag_left) events_.drag_left();
}

// Reports every call, including one that repeats the current state.
void FakeWindow::set_focused(bool focused) {
  focused_ = focused;
  if (events_.focus_changed) events_.focus_changed(focused);
}

// The system theme is stored even while a forced theme is set; just the event is held back, as the
// window's look does not change then.
void FakeWindow::set_system_theme(Theme theme) {
  theme_ = theme;
  if (events_.theme_changed && !state_.forced_theme) events_.theme_changed(theme);
}

// Compares what theme() reports before and after, so forcing the theme already in effect sends no
// event. nullopt removes the forced theme.
void FakeWindow::set_theme(std::optional<Theme> theme) {
  const Theme before = this->theme();
  state_.forced_theme = theme;
  if (this->theme() != before && events_.theme_changed) events_.theme_changed(this->theme());
}

// Finds the monitor that holds the outer top-left corner, not the one with the largest overlap.
// With overlapping monitors the first in the list wins.
std::optional<Monitor> FakeWindow::current_monitor() const {
  for (const Monitor& m : backend_.monitors_) {
    // The right and bottom edges are outside: on a monitor 1920 wide at 0, x = 1919 matches and x
    // = 1920 does not. They are computed in 64 bits so that a far-off monitor cannot overflow
    // them.
    const auto right = static_cast<std::int64_t>(m.position.x) + m.size.width;
    const auto bottom = static_cast<std::int64_t>(m.position.y) + m.size.height;
    if (outer_position_.x >= m.position.x && outer_position_.x < right &&
        outer_position_.y >= m.position.y && outer_position_.y < bottom) {
      return m;
    }
  }
  return std::nullopt;
}

Status FakeWindow::set_cursor_grab(bool grab) {
  // A prepared refusal is used up by this call, so the next one succeeds. The same refusal serves
  // the two drag calls below: whichever comes first takes it.
  if (refusal_) return error(*std::exchange(refusal_, std::nullopt));
  state_.cursor_grabbed = grab;
  return ok_status();
}

// The position is relative to the client area; adding its origin gives a screen position. Both the
// window's record and the backend's shared cursor are updated.
void FakeWindow::set_cursor_position(PhysicalPosition position) {
  state_.cursor_moved_to = PhysicalPosition{saturating_add(inner_position_.x, position.x),
                                            saturating_add(inner_position_.y, position.y)};
  backend_.cursor_ = ScreenPoint{static_cast<double>(state_.cursor_moved_to->x),
                                 static_cast<double>(state_.cursor_moved_to->y)};
}

// Uses the monitor under the window, else the first one, and does nothing when there is none. It
// goes through move(), so the moved event is sent.
void FakeWindow::center() {
  auto monitor = current_monitor();
  if (!monitor && !backend_.monitors_.empty()) monitor = backend_.monitors_.front();
  if (!monitor) return;
  // The outer size is centred in the work area. At origin (0, 0), 802 by 631 in 1920 by 1040 gives
  // (559, 204), the half pixel being cut off. The sizes are cast to signed first, so a window
  // larger than the area gets a negative offset instead of wrapping around.
  move({monitor->work_area_position.x + (static_cast<std::int32_t>(monitor->work_area_size.width) -
                                         static_cast<std::int32_t>(outer_size_.width)) /
                                            2,
        monitor->work_area_position.y + (static_cast<std::int32_t>(monitor->work_area_size.height) -
                                         static_cast<std::int32_t>(outer_size_.height)) /
                                            2});
}

// A call with nullopt, which ends the request, is counted too.
void FakeWindow::request_user_attention(std::optional<UserAttention> kind) {
  ++state_.attention_requests;
  state_.attention = kind;
}

Status FakeWindow::start_dragging() {
  if (refusal_) return error(*std::exchange(refusal_, std::nullopt));
  ++state_.drags;
  return ok_status();
}

Status FakeWindow::start_resize_dragging(ResizeDirection direction) {
  if (refusal_) return error(*std::exchange(refusal_, std::nullopt));
  state_.resize_drag = direction;
  return ok_status();
}

// Only the factor changes; the window's sizes and positions in device pixels stay as they were.
void FakeWindow::set_scale_factor(double scale) {
  scale_factor_ = scale;
  if (events_.scale_factor_changed) events_.scale_factor_changed(scale);
}

// ---- backend -------------------------------------------------------------------------------

FakeBackend::FakeBackend(Profile profile)
    : profile_(profile),
      queue_(std::make_shared<MainQueue>(std::this_thread::get_id())),
      directories_(FakeDirectories::typical(profile)) {
  // One monitor to start with, whose work area is 40 pixels shorter than its screen. The first in
  // the list counts as the primary one.
  Monitor primary;
  primary.name = "FAKE-1";
  primary.size = {1920, 1080};
  primary.work_area_size = {1920, 1040};
  monitors_.push_back(primary);
}

FakeBackend::~FakeBackend() {
  // The queue is shared and may outlive the backend, so it is closed here, before the members that
  // queued tasks refer to are gone.
  queue_->close();
}

std::size_t FakeBackend::pending() const {
  return queue_->size();
}

// Repeats until a batch is empty, because a task may post more work. Returns the number of tasks
// run over all batches.
std::size_t FakeBackend::run_pending() {
  std::size_t ran = 0;
  while (std::size_t batch = queue_->run_pending()) ran += batch;
  return ran;
}

// Does not wait for events: it calls ready, drains the queue and returns the exit code, or 0 if
// none was set.
int FakeBackend::run(std::function<void()> ready) {
  if (ready) ready();
  run_pending();
  return exit_code_.value_or(0);
}

Result<Window*> FakeBackend::create_window(const WindowOptions& settings, const Image&,
                                           WindowEvents events) {
  OVU_ASSERT_MAIN_THREAD(*queue_);
  // Labels are unique among live windows. A retired window has left the list, so its label can be
  // used again.
  if (window(settings.label) != nullptr) {
    return error("a window with label `" + settings.label + "` already exists");
  }
  windows_.push_back(std::make_unique<FakeWindow>(*this, settings, std::move(events)));
  // The application theme applies just where the window brought none of its own. It goes through
  // set_theme, so the new window may get a theme event before this returns.
  if (!settings.theme && app_theme_) windows_.back()->set_theme(app_theme_);
  return static_cast<Window*>(windows_.back().get());
}

// Replaces the theme of each live window, including one created with its own. nullopt returns them
// to the system theme, and later windows start without a forced one.
void FakeBackend::set_app_theme(std::optional<Theme> theme) {
  OVU_ASSERT_MAIN_THREAD(*queue_);
  app_theme_ = theme;
  for (auto& window : windows_) {
    // A window whose destroyed handler is still running is in the list but must not be sent a
    // theme event.
    if (!window->destroyed()) window->set_theme(theme);
  }
}

void FakeBackend::menu_changed(const MenuNode& node, MenuChange change) {
  OVU_ASSERT_MAIN_THREAD(*queue_);
  // Stores the node's address, so the node must live as long as the record is read through it.
  menu_changes_.push_back({&node, change});
}

Status FakeWindow::set_menu(std::shared_ptr<MenuNode> menu) {
  OVU_ASSERT_MAIN_THREAD(*backend_.queue_);
  // In the Windows profile, setting the menu already in place and removing one that is not there
  // are errors, and the current menu stays. The other profile accepts both.
  if (backend_.profile_ == Profile::windows) {
    if (menu && menu == menu_)
      return error("menu error: This menu has already been initialized for this hwnd`");
    if (!menu && !menu_)
      return error("menu error: This menu has not been initialized for this hwnd`");
  }
  menu_ = std::move(menu);
  return ok_status();
}

void FakeWindow::popup_menu(std::shared_ptr<MenuNode> menu, std::optional<PhysicalPosition> at) {
  OVU_ASSERT_MAIN_THREAD(*backend_.queue_);
  // The popup is only recorded; a choice from it is played with activate().
  popups_.push_back({std::move(menu), at});
}

// Plays the user choosing an item: the backend's one menu handler gets the item and this window.
void FakeWindow::activate(MenuNode& item) {
  OVU_ASSERT_MAIN_THREAD(*backend_.queue_);
  if (backend_.menu_activated_) backend_.menu_activated_(item, *this);
}

Result<WebView*> FakeBackend::create_webview(Window& window, WebViewSpec spec) {
  OVU_ASSERT_MAIN_THREAD(*queue_);
  // A prepared error fails one call: the message is moved out and the field is reset, so the next
  // call goes on as usual.
  if (next_webview_error_) {
    std::string message = std::move(*next_webview_error_);
    next_webview_error_.reset();
    return error(std::move(message));
  }
  auto* owner = dynamic_cast<FakeWindow*>(&window);
  // A window of another implementation gives a null cast. A destroyed one can still be tested here
  // because the retired list keeps it allocated.
  if (owner == nullptr || owner->destroyed()) return error("window not found");
  webviews_.push_back(std::make_unique<FakeWebView>(*this, *owner, std::move(spec)));
  // The backend owns the view and the window keeps a plain pointer, so both lists must be updated
  // together when a view goes.
  owner->webviews_.push_back(webviews_.back().get());
  return static_cast<WebView*>(webviews_.back().get());
}

// Live windows in the order they were created. The pointers remain usable after a window closes,
// but a retired window is absent from the next call.
std::vector<Window*> FakeBackend::windows() {
  std::vector<Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

std::optional<Monitor> FakeBackend::primary_monitor() {
  if (monitors_.empty()) return std::nullopt;
  return monitors_.front();
}

// Searches live windows and gives null when none has the label; create_window relies on this to
// detect duplicates.
FakeWindow* FakeBackend::window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

FakeWebView* FakeBackend::webview(std::string_view label) {
  for (auto& v : webviews_) {
    if (v->label() == label) return v.get();
  }
  return nullptr;
}

// Releases the view, unlinks it from its window and moves its ownership to the retired list.
// Deleting it here would destroy the object whose close() is still running.
void FakeBackend::retire(FakeWebView& webview) {
  webview.release();
  std::erase(webview.window_.webviews_, &webview);
  auto it = std::find_if(webviews_.begin(), webviews_.end(),
                         [&](const auto& p) { return p.get() == &webview; });
  // A view that has already been retired is not found, so a repeated call moves nothing.
  if (it != webviews_.end()) {
    retired_webviews_.push_back(std::move(*it));
    webviews_.erase(it);
  }
}

void FakeBackend::retire(FakeWindow& window) {
  // Does the steps of the other retire by hand, since that one erases from the very list this loop
  // walks. The views' closed handlers are not called: release() drops them.
  for (auto* view : window.webviews_) {
    view->release();
    auto it = std::find_if(webviews_.begin(), webviews_.end(),
                           [&](const auto& p) { return p.get() == view; });
    if (it != webviews_.end()) {
      retired_webviews_.push_back(std::move(*it));
      webviews_.erase(it);
    }
  }
  // Cleared after the loop, so the retired window no longer lists views that are gone.
  window.webviews_.clear();
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& p) { return p.get() == &window; });
  if (it != windows_.end()) {
    // Kept alive for the same reason as a view: destroy() is still running on it, and callers may
    // hold its pointer.
    retired_windows_.push_back(std::move(*it));
    windows_.erase(it);
  }
}

}  // namespace ovu::platform::fake
