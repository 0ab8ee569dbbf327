// The WebView2 web view against stand-ins for the runtime's objects (fake_webview2.hpp), reached
// through the backend as the shell reaches it: what the runtime is asked (environment, settings,
// scripts, filters, first navigation), how requests, messages and document loads come back, and
// the windows-profile bridge on top of it all.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/context.hpp"
#include "app/shell.hpp"
#include "platform/win32/com.hpp"
#include "platform/win32/native_window.hpp"
#include "platform/win32/wide.hpp"
#include "tests/win32/fake_webview2.hpp"
#include "tests/win32/harness.hpp"

namespace ovu::win32_test {
namespace {

using platform::SchemeReply;
using platform::SchemeRequest;
using platform::SchemeResponse;
using platform::WebViewSpec;
using platform::win32::narrow;
using platform::win32::NativeWindow;
using platform::win32::widen;

constexpr char kApp[] = "https://app.example.test/";

std::wstring temporary_folder(const std::wstring& name) {
  wchar_t base[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, base);
  return std::wstring(base) + L"ovu-webview-test-" + std::to_wstring(GetCurrentProcessId()) +
         L"\\" + name;
}

bool contains(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

// What the scheme handlers of a spec were given, and their replies, held for the test to answer.
struct Schemes {
  std::vector<std::pair<std::string, SchemeRequest>> requests;
  std::vector<SchemeReply> replies;

  platform::SchemeHandler handler(std::string name) {
    return [this, name](SchemeRequest request, SchemeReply reply) {
      requests.emplace_back(name, std::move(request));
      replies.push_back(std::move(reply));
    };
  }
};

class WebViewTest : public testing::Test {
 protected:
  void SetUp() override {
    install_fake_runtime(&runtime_);
    backend_ = make_backend();
    ASSERT_TRUE(backend_);
  }
  void TearDown() override {
    backend_.reset();
    install_fake_runtime(nullptr);
  }

  WebViewSpec spec(std::string label = "main") {
    WebViewSpec out;
    out.label = std::move(label);
    out.url = kApp;
    out.init_scripts = {{"window.one = 1;", true}, {"window.two = 2;", true}};
    out.schemes = {{"orvek", schemes_.handler("orvek")}, {"ipc", schemes_.handler("ipc")}};
    out.on_message = [this](std::string text, std::string url) {
      messages_.emplace_back(std::move(text), std::move(url));
    };
    out.on_document_committed = [this](std::string url) { committed_.push_back(std::move(url)); };
    out.on_closed = [this] { ++closed_; };
    out.data_directory = narrow(temporary_folder(L"profile\\nested"));
    out.browser_args = "--disable-features=msSmartScreenProtection --lang=de";
    return out;
  }

  platform::Window& open_window(std::string label = "main") {
    platform::WindowOptions options;
    options.label = std::move(label);
    options.width = 640;
    options.height = 480;
    auto window = backend_->create_window(options, pattern_icon(), {});
    EXPECT_TRUE(window) << (window ? "" : window.error());
    return **window;
  }

  // A window with a web view made from `made`; null, with the failure recorded, if it fails.
  platform::WebView* open(WebViewSpec made, std::string window_label = "main") {
    auto& window = open_window(std::move(window_label));
    auto webview = backend_->create_webview(window, std::move(made));
    EXPECT_TRUE(webview) << (webview ? "" : webview.error());
    return webview ? *webview : nullptr;
  }

  FakeWebView& last_fake() { return *runtime_.webviews.back(); }

  static HWND hwnd_of(platform::Window& window) {
    return static_cast<NativeWindow&>(window).hwnd();
  }

  FakeRuntime runtime_;  // first: it outlives every object of the backend that holds a fake
  std::unique_ptr<platform::Backend> backend_;
  Schemes schemes_;
  std::vector<std::pair<std::string, std::string>> messages_;
  std::vector<std::string> committed_;
  int closed_ = 0;
};

TEST_F(WebViewTest, IsMadeAsItsSpecAsksBeforeItsFirstNavigation) {
  const WebViewSpec wanted = spec();
  platform::WebView* webview = open(spec());
  ASSERT_NE(webview, nullptr);
  HWND window = hwnd_of(webview->window());

  ASSERT_EQ(runtime_.environment_calls.size(), 1u);
  const auto& environment = runtime_.environment_calls[0];
  EXPECT_EQ(environment.data_folder, widen(*wanted.data_directory));
  EXPECT_TRUE(std::filesystem::is_directory(environment.data_folder));
  EXPECT_EQ(environment.arguments, widen(wanted.browser_args));
  EXPECT_FALSE(environment.browser_folder_given);

  FakeWebView& fake = last_fake();
  EXPECT_EQ(fake.parent, window);
  // The message channel first, then the spec's scripts in order, all registered before the
  // first navigation, which comes last.
  ASSERT_EQ(fake.scripts.size(), 3u);
  EXPECT_TRUE(contains(fake.scripts[0], L"chrome.webview")) << narrow(fake.scripts[0]);
  EXPECT_EQ(fake.scripts[1], L"window.one = 1;");
  EXPECT_EQ(fake.scripts[2], L"window.two = 2;");
  ASSERT_FALSE(fake.calls.empty());
  EXPECT_EQ(fake.calls.back(), L"navigate:https://app.example.test/");
  EXPECT_EQ(fake.navigations, std::vector<std::wstring>{L"https://app.example.test/"});

  std::vector<std::wstring> filters;
  for (const auto& filter : fake.filters) {
    EXPECT_EQ(filter.context, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    filters.push_back(filter.uri);
  }
  EXPECT_EQ(filters,
            (std::vector<std::wstring>{L"http://orvek.localhost/*", L"https://orvek.localhost/*",
                                       L"http://ipc.localhost/*", L"https://ipc.localhost/*"}));

  const auto& settings = fake.settings;
  EXPECT_FALSE(settings.is_status_bar_enabled);
  EXPECT_TRUE(settings.is_script_enabled);
  EXPECT_FALSE(settings.are_dev_tools_enabled);
  EXPECT_TRUE(settings.are_default_context_menus_enabled);
  EXPECT_FALSE(settings.is_zoom_control_enabled);
  EXPECT_TRUE(settings.are_browser_accelerator_keys_enabled);
  EXPECT_EQ(settings.user_agent, L"Fake/1.0");
  // Pages open no windows of their own.
  EXPECT_TRUE(fake.new_window(L"https://elsewhere.example/"));

  // The controller fills the client area, and the window appears once it is in place.
  EXPECT_TRUE(fake.is_visible);
  const RECT client = client_rect(window);
  EXPECT_TRUE(EqualRect(&fake.bounds, &client));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(webview->label(), "main");
  EXPECT_EQ(backend_->find_window("main")->webviews(), std::vector<platform::WebView*>{webview});
}

TEST_F(WebViewTest, SettingsFollowTheSpec) {
  struct Case {
    void (*change)(WebViewSpec&);
    bool (*check)(const FakeWebView::Settings&);
  };
  const Case cases[] = {
      {[](WebViewSpec& s) { s.javascript_disabled = true; },
       [](const FakeWebView::Settings& s) { return !s.is_script_enabled; }},
      {[](WebViewSpec& s) { s.devtools = true; },
       [](const FakeWebView::Settings& s) { return s.are_dev_tools_enabled; }},
      {[](WebViewSpec& s) { s.zoom_hotkeys = true; },
       [](const FakeWebView::Settings& s) { return s.is_zoom_control_enabled; }},
      {[](WebViewSpec& s) { s.user_agent = "Ovu PRO/2 \xc3\xa9"; },
       [](const FakeWebView::Settings& s) { return s.user_agent == L"Ovu PRO/2 \u00e9"; }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    WebViewSpec changed = spec("view" + std::to_string(n));
    c.change(changed);
    ASSERT_NE(open(std::move(changed), "window" + std::to_string(n++)), nullptr);
    EXPECT_TRUE(c.check(last_fake().settings));
  }
}

TEST_F(WebViewTest, WebViewsShareAnEnvironmentOnlyWithTheSameFolderAndArguments) {
  ASSERT_NE(open(spec("a"), "a"), nullptr);
  ASSERT_NE(open(spec("b"), "b"), nullptr);
  EXPECT_EQ(runtime_.environment_calls.size(), 1u);

  WebViewSpec proxied = spec("c");
  proxied.browser_args += " --proxy-server=socks5://127.0.0.1:9050";
  ASSERT_NE(open(std::move(proxied), "c"), nullptr);
  WebViewSpec elsewhere = spec("d");
  elsewhere.data_directory = narrow(temporary_folder(L"other"));
  ASSERT_NE(open(std::move(elsewhere), "d"), nullptr);
  // No folder: the runtime's default, asked for with none.
  WebViewSpec default_folder = spec("e");
  default_folder.data_directory.reset();
  ASSERT_NE(open(std::move(default_folder), "e"), nullptr);

  ASSERT_EQ(runtime_.environment_calls.size(), 4u);
  EXPECT_TRUE(contains(runtime_.environment_calls[1].arguments, L"--proxy-server=socks5://"));
  EXPECT_EQ(runtime_.environment_calls[2].data_folder, temporary_folder(L"other"));
  EXPECT_EQ(runtime_.environment_calls[3].data_folder, L"");
}

TEST_F(WebViewTest, SchemeRequestsReachTheirHandlerAndTheReplyAnswersThroughTheDeferral) {
  ASSERT_NE(open(spec()), nullptr);
  FakeWebView& fake = last_fake();
  auto call = fake.request(L"POST", L"http://ipc.localhost/plugin%3Awindow%7Ctitle",
                           {{L"Content-Type", L"application/json"},
                            {L"Orvek-Callback", L"11"},
                            {L"Orvek-Invoke-Key", L"k\u00e9y"}},
                           "{\"a\":1}");
  ASSERT_TRUE(call->raised);
  ASSERT_EQ(schemes_.requests.size(), 1u);
  const auto& [scheme, request] = schemes_.requests[0];
  EXPECT_EQ(scheme, "ipc");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.uri, "http://ipc.localhost/plugin%3Awindow%7Ctitle");
  EXPECT_EQ(request.headers, (platform::HeaderList{{"Content-Type", "application/json"},
                                                   {"Orvek-Callback", "11"},
                                                   {"Orvek-Invoke-Key", "k\xc3\xa9y"}}));
  EXPECT_EQ(std::string(request.body.begin(), request.body.end()), "{\"a\":1}");
  EXPECT_FALSE(request.body_too_large);
  // Answered later: the request waits on its deferral meanwhile.
  EXPECT_TRUE(call->deferred);
  EXPECT_FALSE(call->completed);

  // From another thread, as a command's worker answers: the answer goes through the main thread.
  std::thread worker([reply = schemes_.replies[0]] {
    reply(SchemeResponse{201,
                         {{"Content-Type", "text/plain"},
                          {"Bad Name", "x"},
                          {"X-Split", "a\r\nInjected: yes"},
                          {"Orvek-Response", "ok"}},
                         std::string("made")});
  });
  worker.join();
  ASSERT_TRUE(run_until(*backend_, [&] { return call->completed; }));
  EXPECT_TRUE(call->response_set);
  EXPECT_EQ(call->status, 201);
  EXPECT_EQ(call->reason, L"Created");
  // Headers that could smuggle others into the answer are left out.
  EXPECT_EQ(call->headers, L"Content-Type: text/plain\r\nOrvek-Response: ok");
  EXPECT_EQ(call->body, "made");
  // A second answer to the same request changes nothing.
  schemes_.replies[0](SchemeResponse{500, {}, {}});
  settle(*backend_);
  EXPECT_EQ(call->complete_calls, 1);
  EXPECT_EQ(call->status, 201);

  // The content scheme, on https too, reaches its own handler; a GET has no body.
  auto page = fake.request(L"GET", L"https://orvek.localhost/index.html", {}, "",
                           COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  ASSERT_EQ(schemes_.requests.size(), 2u);
  EXPECT_EQ(schemes_.requests[1].first, "orvek");
  EXPECT_EQ(schemes_.requests[1].second.method, "GET");
  EXPECT_TRUE(schemes_.requests[1].second.body.empty());
  schemes_.replies[1](SchemeResponse{200, {{"Content-Type", "text/html"}}, {}});
  EXPECT_TRUE(page->completed);
  EXPECT_EQ(page->reason, L"OK");
  EXPECT_EQ(page->body, "");
}

TEST_F(WebViewTest, ABodyOverTheLimitIsFlaggedAndNotKept) {
  ASSERT_NE(open(spec()), nullptr);
  auto call = last_fake().request(L"POST", L"http://ipc.localhost/x", {},
                                  std::string(platform::kMaxSchemeBodyBytes + 1, 'x'));
  ASSERT_EQ(schemes_.requests.size(), 1u);
  EXPECT_TRUE(schemes_.requests[0].second.body_too_large);
  EXPECT_TRUE(schemes_.requests[0].second.body.empty());
  schemes_.replies[0](SchemeResponse{413, {}, {}});
  EXPECT_TRUE(call->completed);
  EXPECT_EQ(call->reason, L"Payload Too Large");
}

TEST_F(WebViewTest, AReplyAfterTheWebViewIsGoneTouchesNothing) {
  platform::WebView* webview = open(spec());
  ASSERT_NE(webview, nullptr);
  FakeWebView& fake = last_fake();
  auto call = fake.request(L"POST", L"http://ipc.localhost/x", {}, "{}");
  ASSERT_EQ(schemes_.replies.size(), 1u);
  webview->close();
  EXPECT_EQ(closed_, 1);
  EXPECT_TRUE(fake.closed);
  EXPECT_TRUE(backend_->find_window("main")->webviews().empty());
  schemes_.replies[0](SchemeResponse{200, {}, std::string("x")});
  settle(*backend_);
  EXPECT_FALSE(call->response_set);
  EXPECT_EQ(call->complete_calls, 0);
}

TEST_F(WebViewTest, MessagesCarryThePostingDocumentAndLoadsAreReported) {
  ASSERT_NE(open(spec()), nullptr);
  FakeWebView& fake = last_fake();
  fake.commit(L"https://app.example.test/a");
  fake.commit(L"https://app.example.test/b");
  EXPECT_EQ(committed_,
            (std::vector<std::string>{"https://app.example.test/a", "https://app.example.test/b"}));
  // Posted by /a before /b took over: it is /a's, whatever the web view shows now.
  fake.post_message(L"https://app.example.test/a", L"hello \u00e9");
  // Only texts are the shell's messages.
  fake.post_json_message(L"https://app.example.test/b", L"{\"cmd\":1}");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].first, "hello \xc3\xa9");
  EXPECT_EQ(messages_[0].second, "https://app.example.test/a");
}

TEST_F(WebViewTest, BoundsFillOrFollowTheWindow) {
  platform::WebView* webview = open(spec());
  ASSERT_NE(webview, nullptr);
  FakeWebView& fake = last_fake();
  HWND window = hwnd_of(webview->window());
  auto grow = [&](int dx, int dy) {
    const RECT outer = window_rect(window);
    SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left + dx,
                 outer.bottom - outer.top + dy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  grow(100, 60);
  RECT client = client_rect(window);
  EXPECT_TRUE(EqualRect(&fake.bounds, &client));
  EXPECT_EQ(webview->size().width, static_cast<std::uint32_t>(client.right));

  webview->set_position({10, 20});
  webview->set_size({300, 200});
  RECT placed{10, 20, 310, 220};
  EXPECT_TRUE(EqualRect(&fake.bounds, &placed));
  grow(50, 40);
  RECT followed{10, 20, 360, 260};
  EXPECT_TRUE(EqualRect(&fake.bounds, &followed));
  EXPECT_EQ(webview->position(), (platform::PhysicalPosition{10, 20}));
  EXPECT_EQ(webview->size(), (platform::PhysicalSize{350, 240}));
  // Minimized, the window has no client area: the browser stops drawing, and the bounds are
  // as they were when it comes back.
  ShowWindow(window, SW_MINIMIZE);
  EXPECT_FALSE(fake.is_visible);
  ShowWindow(window, SW_RESTORE);
  EXPECT_TRUE(fake.is_visible);
  EXPECT_TRUE(EqualRect(&fake.bounds, &followed));
  webview->set_visible(false);
  ShowWindow(window, SW_MINIMIZE);
  ShowWindow(window, SW_RESTORE);
  EXPECT_FALSE(fake.is_visible) << "hidden by the core, it stays hidden";
  webview->set_visible(true);
  EXPECT_TRUE(fake.is_visible);

  webview->set_auto_resize(false);
  grow(-30, -30);
  EXPECT_TRUE(EqualRect(&fake.bounds, &followed));

  webview->set_zoom(1.5);
  EXPECT_EQ(fake.zoom_factor, 1.5);
  webview->focus();
  EXPECT_EQ(fake.move_focus_count, 1);
  webview->set_background({1, 2, 3, 128});
  EXPECT_EQ(fake.default_background_color.A, 255);
  EXPECT_EQ(fake.default_background_color.B, 3);
  webview->set_background({1, 2, 3, 0});
  EXPECT_EQ(fake.default_background_color.A, 0);
  webview->evaluate_script("window.answer = 42;");
  EXPECT_EQ(fake.executed.back(), L"window.answer = 42;");
}

TEST_F(WebViewTest, AnOlderRuntimeWithoutNewerInterfacesDegrades) {
  runtime_.options.controller2 = false;
  runtime_.options.settings3 = false;
  WebViewSpec old = spec();
  old.user_agent = "Ovu";
  old.background = platform::Color{0, 0, 0, 0};
  platform::WebView* webview = open(std::move(old));
  ASSERT_NE(webview, nullptr);
  FakeWebView& fake = last_fake();
  EXPECT_FALSE(fake.settings.is_status_bar_enabled);
  // No newer settings, no background colour: the runtime's own stay.
  EXPECT_EQ(fake.settings.user_agent, L"Fake/1.0");
  EXPECT_EQ(fake.default_background_color.A, 255);
  std::optional<Status> cleared;
  webview->clear_browsing_data([&](Status status) { cleared = status; });
  ASSERT_TRUE(cleared.has_value());
  ASSERT_FALSE(cleared->ok());
  EXPECT_EQ(cleared->error(), "clearing browsing data needs a newer WebView2 runtime");
}

TEST_F(WebViewTest, FailuresOfTheRuntimeComeBackAsErrors) {
  struct Case {
    HRESULT environment;
    HRESULT controller;
    bool incognito;
    std::string message;
  };
  const Case cases[] = {
      {E_FAIL, S_OK, false, "runtime error: cannot create a WebView2 environment (0x80004005)"},
      {HRESULT_FROM_WIN32(ERROR_INVALID_STATE), S_OK, false,
       "is in use by a browser started with other options"},
      {S_OK, E_ACCESSDENIED, false,
       "runtime error: cannot create a WebView2 controller (0x80070005)"},
      // A private web view is never made with a persistent profile instead.
      {S_OK, S_OK, true, "cannot make a private web view"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    runtime_.options.environment_result = c.environment;
    runtime_.options.controller_result = c.controller;
    WebViewSpec failing = spec("v" + std::to_string(n));
    failing.incognito = c.incognito;
    // Each in an environment of its own, so a failed one is asked for again.
    failing.browser_args += " --case=" + std::to_string(n);
    auto& window = open_window("w" + std::to_string(n++));
    auto made = backend_->create_webview(window, std::move(failing));
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().find(c.message), std::string::npos) << made.error();
    EXPECT_TRUE(window.webviews().empty());
    EXPECT_FALSE(IsWindowVisible(hwnd_of(window)));
  }
}

// A key the page did not take, as the runtime offers it to the host.
class KeyArgs final
    : public platform::win32::ComObject<ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  explicit KeyArgs(UINT key)
      : ComObject(IID_ICoreWebView2AcceleratorKeyPressedEventArgs), key_(key) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
    *kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override {
    *key = key_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) override {
    *lparam = 1;  // one press, not repeated
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }

 private:
  UINT key_;
  BOOL handled_ = FALSE;
};

// Keys typed into the page reach the browser, not the window: the menu bar's accelerators are
// offered them through the controller.
TEST_F(WebViewTest, KeysTypedInThePageReachTheMenusAccelerators) {
  platform::WebView* webview = open(spec());
  ASSERT_NE(webview, nullptr);
  auto save = std::make_shared<platform::MenuNode>();
  save->kind = platform::MenuKind::item;
  save->id = "save";
  save->text = "Save";
  save->accelerator = platform::Accelerator{platform::kModifierCtrl, "KeyS"};
  auto file = std::make_shared<platform::MenuNode>();
  file->kind = platform::MenuKind::submenu;
  file->id = "file";
  file->text = "File";
  file->children = {save};
  auto bar = std::make_shared<platform::MenuNode>();
  bar->kind = platform::MenuKind::menu;
  bar->id = "bar";
  bar->children = {file};
  ASSERT_TRUE(webview->window().set_menu(bar).ok());
  std::vector<std::string> activated;
  backend_->set_menu_activated(
      [&](platform::MenuNode& item, platform::Window&) { activated.push_back(item.id); });

  // The modifiers as the thread sees them while the key goes down.
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  BYTE held[256];
  std::copy(std::begin(keys), std::end(keys), std::begin(held));
  held[VK_CONTROL] = held[VK_LCONTROL] = 0x80;
  SetKeyboardState(held);
  auto press = [&](UINT key) {
    auto args = ComPtr<KeyArgs>::adopt(new KeyArgs(key));
    last_fake().events.raise<ICoreWebView2AcceleratorKeyPressedEventHandler>(
        L"AcceleratorKeyPressed", last_fake().controller(),
        static_cast<ICoreWebView2AcceleratorKeyPressedEventArgs*>(args.get()));
    BOOL handled = FALSE;
    args->get_Handled(&handled);
    return handled != FALSE;
  };
  const bool save_taken = press('S');
  const bool other_taken = press('J');
  SetKeyboardState(keys);

  EXPECT_TRUE(save_taken);
  EXPECT_FALSE(other_taken) << "a key no item has stays the page's";
  EXPECT_TRUE(run_until(*backend_, [&] { return !activated.empty(); }));
  EXPECT_EQ(activated, std::vector<std::string>{"save"});
}

// What the shell computes for a window's web view is what the runtime is given.
TEST_F(WebViewTest, TheEnvironmentGetsTheWindowsProfileAndArguments) {
  AppContext context = build_app_context(kApp);
  Shell shell(*backend_, context, "abcdefghij0123456789");
  const std::string defaults =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
      "--autoplay-policy=no-user-gesture-required";
  struct Case {
    std::optional<std::string> arguments;
    std::optional<std::string> proxy;
    std::string expected;  // empty: refused
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, defaults},
      // Exactly as given: nothing of the defaults added.
      {" --lang=fr  --disable-gpu", std::nullopt, " --lang=fr  --disable-gpu"},
      // Only where the proxy is reaches the engine, never its credentials or path.
      {std::nullopt, "http://user:secret@Proxy.Example:8080/path",
       defaults + " --proxy-server=http://proxy.example:8080"},
      {std::nullopt, "socks5://127.0.0.1:1080",
       defaults + " --proxy-server=socks5://127.0.0.1:1080"},
      {std::nullopt, "ftp://proxy.example:21", ""},
  };
  const auto local = backend_->directories().known_folder("LocalAppData");
  ASSERT_TRUE(local.has_value());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    WindowSettings settings = context.config.windows.front();
    settings.label = "w" + std::to_string(n++);
    settings.additional_browser_args = c.arguments;
    settings.proxy_url = c.proxy;
    const std::size_t calls = runtime_.environment_calls.size();
    auto made = shell.create_window(settings);
    if (c.expected.empty()) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), "Invalid proxy url");
      EXPECT_EQ(runtime_.environment_calls.size(), calls);
      continue;
    }
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(runtime_.environment_calls.size(), calls + 1);
    EXPECT_EQ(runtime_.environment_calls.back().arguments, widen(c.expected));
    EXPECT_EQ(runtime_.environment_calls.back().data_folder,
              widen(*local + "\\" + context.config.identifier));
  }
}

// The windows profile's bridge over the web view: the shell's own scripts and schemes, a page's
// call in as a request and its answer out as a response, the fallback channel and events.
TEST_F(WebViewTest, TheBridgeRunsOverTheWebView) {
  const std::string key = "abcdefghij0123456789";
  AppContext context = build_app_context(kApp);
  Shell shell(*backend_, context, key);
  ASSERT_TRUE(shell.setup().ok());
  ASSERT_EQ(runtime_.webviews.size(), 1u);
  FakeWebView& page = *runtime_.webviews[0];
  EXPECT_EQ(page.navigations, std::vector<std::wstring>{widen(kApp)});
  EXPECT_TRUE(std::any_of(page.scripts.begin(), page.scripts.end(),
                          [&](const std::wstring& s) { return contains(s, widen(key)); }));
  page.commit(widen(kApp));

  auto invoke = [&](const std::wstring& command, const std::string& body,
                    const std::wstring& origin = L"https://app.example.test") {
    auto call = page.request(L"POST", L"http://ipc.localhost/" + command,
                             {{L"Content-Type", L"application/json"},
                              {L"Orvek-Callback", L"11"},
                              {L"Orvek-Error", L"22"},
                              {L"Orvek-Invoke-Key", widen(key)},
                              {L"Origin", origin}},
                             body);
    EXPECT_TRUE(run_until(*backend_, [&] { return call->completed; }));
    return call;
  };
  auto title = invoke(L"plugin%3Awindow%7Ctitle", "{}");
  EXPECT_EQ(title->status, 200);
  EXPECT_EQ(title->response_header(L"Orvek-Response"), L"ok");
  EXPECT_EQ(title->body, "\"Ovu PRO\"");

  auto listened = invoke(L"plugin%3Aevent%7Clisten",
                         R"({"event":"ready","target":{"kind":"Any"},"handler":9})");
  EXPECT_EQ(listened->response_header(L"Orvek-Response"), L"ok") << listened->body;
  page.executed.clear();
  auto emitted = invoke(L"plugin%3Aevent%7Cemit", R"({"event":"ready","payload":{"n":1}})");
  EXPECT_EQ(emitted->response_header(L"Orvek-Response"), L"ok") << emitted->body;
  ASSERT_TRUE(run_until(*backend_, [&] {
    return std::any_of(page.executed.begin(), page.executed.end(), [](const std::wstring& s) {
      return contains(s, L"ready") && contains(s, L"{\"n\":1}");
    });
  })) << testing::PrintToString(page.executed);

  // The fallback: a message of the page's document answered by a script in it; the same from a
  // foreign document is refused.
  auto message = [&](const std::string& origin_url) {
    page.executed.clear();
    page.post_message(widen(origin_url),
                      widen(R"({"cmd":"plugin:window|title","callback":11,"error":22,"payload":{},)"
                            R"("options":{"headers":{},"customProtocolIpcBlocked":true},)"
                            R"("__ORVEK_INVOKE_KEY__":")" +
                            key + "\"}"));
    settle(*backend_);
    std::wstring all;
    for (const auto& script : page.executed) all += script;
    return all;
  };
  EXPECT_TRUE(contains(message(kApp), L"Ovu PRO"));
  EXPECT_FALSE(contains(message("https://foreign.example.test/"), L"Ovu PRO"));

  // A large answer to the fallback travels through a channel: the page is told to fetch it from
  // the endpoint, and gets it there whole. The answer: an image of 32 x 32 pixels, its bytes
  // counting up.
  std::string pixels;
  for (int i = 0; i < 32 * 32 * 4; ++i) pixels += (i == 0 ? "" : ",") + std::to_string(i % 251);
  auto image =
      invoke(L"plugin%3Aimage%7Cnew", R"({"rgba":[)" + pixels + R"(],"width":32,"height":32})");
  ASSERT_EQ(image->response_header(L"Orvek-Response"), L"ok") << image->body;
  page.executed.clear();
  page.post_message(
      widen(kApp),
      widen(R"({"cmd":"plugin:image|rgba","callback":31,"error":32,"payload":{"rid":)" +
            image->body +
            R"(},"options":{"headers":{},"customProtocolIpcBlocked":false},)"
            R"("__ORVEK_INVOKE_KEY__":")" +
            key + R"("})"));
  settle(*backend_);
  ASSERT_EQ(page.executed.size(), 1u);
  const std::wstring told = page.executed[0];
  const std::wstring marker = L"'Orvek-Channel-Id': '";
  const std::size_t at = told.find(marker);
  ASSERT_NE(at, std::wstring::npos) << narrow(told);
  const std::wstring channel =
      told.substr(at + marker.size(), told.find(L'\'', at + marker.size()) - at - marker.size());
  auto fetched = page.request(L"POST", L"http://ipc.localhost/plugin%3A__ORVEK_CHANNEL__%7Cfetch",
                              {{L"Content-Type", L"application/json"},
                               {L"Orvek-Callback", L"41"},
                               {L"Orvek-Error", L"42"},
                               {L"Orvek-Invoke-Key", widen(key)},
                               {L"Orvek-Channel-Id", channel},
                               {L"Origin", L"https://app.example.test"}},
                              "null");
  ASSERT_TRUE(run_until(*backend_, [&] { return fetched->completed; }));
  EXPECT_EQ(fetched->response_header(L"Orvek-Response"), L"ok") << fetched->body;
  // The pixels as the page reads them: a JSON array of the bytes.
  EXPECT_EQ(fetched->body, "[" + pixels + "]");
}

}  // namespace
}  // namespace ovu::win32_test
