#include "platform/win32/native_webview.hpp"

#include <shlwapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>

#include "platform/http_header.hpp"
#include "platform/scheme_address.hpp"
#include "platform/win32/com.hpp"
#include "platform/win32/native_window.hpp"
#include "platform/win32/wide.hpp"

namespace ovu::platform::win32 {

namespace {

// A string the runtime allocated, as UTF-8; empty when the call failed.
template <class Getter>
std::string read_string(Getter getter) {
  LPWSTR raw = nullptr;
  if (FAILED(getter(&raw)) || raw == nullptr) return {};
  CoTaskMemPtr<wchar_t> owned(raw);
  return narrow(raw);
}

// The page's message channel on WebView2 is window.chrome.webview; the shell's page scripts
// post through window.ipc, as on every engine. Taken before any page script runs, so a page
// cannot intercept what the shell's scripts post. Frames WebView2 does not host have no
// chrome.webview, and so no window.ipc.
constexpr wchar_t kMessageChannelScript[] =
    L"(function () {"
    L"  const webview = window.chrome && window.chrome.webview;"
    L"  if (!webview) return;"
    L"  const post = webview.postMessage;"
    L"  const apply = Reflect.apply;"
    L"  Object.defineProperty(window, 'ipc', {"
    L"    value: Object.freeze({ postMessage: function (message) {"
    L"      apply(post, webview, [message]); } })"
    L"  });"
    L"})();";

// The reason phrases of the statuses handlers answer with; the page reads them as statusText.
const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

// The headers as WebView2 takes them: one text, "Name: value" lines joined by CRLF.
std::wstring header_text(const HeaderList& headers) {
  std::string text;
  for (const auto& [name, value] : headers) {
    if (!valid_header(name, value)) continue;
    if (!text.empty()) text += "\r\n";
    text += name;
    text += ": ";
    text += value;
  }
  return widen(text);
}

HeaderList read_headers(ICoreWebView2WebResourceRequest* request) {
  HeaderList out;
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  if (FAILED(request->get_Headers(headers.put())) || !headers) return out;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> it;
  if (FAILED(headers->GetIterator(it.put())) || !it) return out;
  out.reserve(16);  // a page's fetch carries about ten
  BOOL more = FALSE;
  while (SUCCEEDED(it->get_HasCurrentHeader(&more)) && more) {
    LPWSTR name = nullptr;
    LPWSTR value = nullptr;
    if (SUCCEEDED(it->GetCurrentHeader(&name, &value))) {
      CoTaskMemPtr<wchar_t> owned_name(name);
      CoTaskMemPtr<wchar_t> owned_value(value);
      out.emplace_back(narrow(name != nullptr ? name : L""),
                       narrow(value != nullptr ? value : L""));
    }
    BOOL moved = FALSE;
    if (FAILED(it->MoveNext(&moved)) || !moved) break;
  }
  return out;
}

// Reads the request's body into `request`, up to the limit. WebView2 hands the whole body over
// in memory, so this does not wait on the network.
void read_body(ICoreWebView2WebResourceRequest* source, SchemeRequest& request) {
  ComPtr<IStream> content;
  if (FAILED(source->get_Content(content.put())) || !content) return;
  // Room made once where the stream tells its size, so a body of megabytes is not moved as it
  // grows, and a byte more, so a reader may end the text with a NUL without moving it either.
  STATSTG stat{};
  if (SUCCEEDED(content->Stat(&stat, STATFLAG_NONAME)) &&
      stat.cbSize.QuadPart <= kMaxSchemeBodyBytes) {
    request.body.reserve(static_cast<std::size_t>(stat.cbSize.QuadPart) + 1);
  }
  std::array<std::uint8_t, 64 * 1024> chunk;
  for (;;) {
    ULONG got = 0;
    const HRESULT read = content->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &got);
    if (FAILED(read)) break;
    if (request.body.size() + got > kMaxSchemeBodyBytes) {
      request.body.clear();
      request.body.shrink_to_fit();
      request.body_too_large = true;
      return;
    }
    request.body.insert(request.body.end(), chunk.data(), chunk.data() + got);
    if (got == 0 || read == S_FALSE) break;
  }
}

// One scheme request waiting for its answer. Shared by the copies of its reply; the first call
// answers.
struct PendingReply {
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
  ComPtr<ICoreWebView2Deferral> deferral;
  ComPtr<ICoreWebView2Environment> environment;
  std::weak_ptr<int> alive;
  std::weak_ptr<MainQueue> queue;
  std::atomic<bool> answered{false};

  void finish(const SchemeResponse& response) {
    // The controller is closed: its requests are gone with it.
    if (alive.expired()) return;
    ComPtr<IStream> body;
    if (!response.body.empty()) {
      body = ComPtr<IStream>::adopt(SHCreateMemStream(
          response.body.data(),
          static_cast<UINT>(std::min<std::size_t>(response.body.size(), UINT_MAX))));
    }
    ComPtr<ICoreWebView2WebResourceResponse> answer;
    const HRESULT made = environment->CreateWebResourceResponse(
        body.get(), response.status, widen(reason_phrase(response.status)).c_str(),
        header_text(response.headers).c_str(), answer.put());
    // Without a response the deferral still completes: the request then fails in the page
    // instead of waiting for ever.
    if (SUCCEEDED(made) && answer) args->put_Response(answer.get());
    deferral->Complete();
  }
};

SchemeReply make_reply(std::shared_ptr<PendingReply> pending) {
  return [pending](SchemeResponse response) {
    if (pending->answered.exchange(true)) return;
    if (auto queue = pending->queue.lock(); queue && !queue->on_main_thread()) {
      // WebView2 may only be called on the thread that made it.
      queue->post([pending, response = std::move(response)] { pending->finish(response); });
      return;
    }
    pending->finish(response);
  };
}

}  // namespace

NativeWebView::NativeWebView(WebViewHost& host, NativeWindow& window, WebViewSpec& spec,
                             bool automated)
    : host_(host),
      window_(window),
      label_(std::move(spec.label)),
      schemes_(std::move(spec.schemes)),
      on_message_(std::move(spec.on_message)),
      on_document_committed_(std::move(spec.on_document_committed)),
      on_closed_(std::move(spec.on_closed)),
      automated_(automated) {}

Result<std::unique_ptr<NativeWebView>> NativeWebView::create(WebViewHost& host,
                                                             NativeWindow& window,
                                                             ICoreWebView2Environment* environment,
                                                             WebViewSpec spec, bool automated) {
  OVU_ASSERT_MAIN_THREAD(host.queue());
  std::unique_ptr<NativeWebView> webview(new NativeWebView(host, window, spec, automated));
  if (auto started = webview->start(environment, spec); !started) return Error{started.error()};
  return webview;
}

Status NativeWebView::start(ICoreWebView2Environment* environment, WebViewSpec& spec) {
  environment_ = ComPtr<ICoreWebView2Environment>::ref(environment);
  if (auto made = make_controller(environment, spec.incognito); !made) return made;
  if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_)
    return error("runtime error: the WebView2 controller has no web view");
  ignore_result_ = callback<ICoreWebView2ExecuteScriptCompletedHandler>(
      IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; });

  apply_settings(spec);
  window_resized();
  controller_->put_IsVisible(TRUE);
  if (spec.background) set_background(*spec.background);
  if (auto listening = listen(); !listening) return listening;
  // Requests to the custom schemes never leave the web view: http(s)://<scheme>.localhost is
  // answered by the scheme's handler.
  for (const auto& [name, handler] : schemes_) {
    for (const char* web_scheme : {"http", "https"}) {
      const std::wstring filter = widen(std::string(web_scheme) + "://" + name + ".localhost/*");
      if (FAILED(webview_->AddWebResourceRequestedFilter(filter.c_str(),
                                                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL))) {
        return error("runtime error: the web view cannot serve " + name + ".localhost");
      }
    }
  }
  if (auto added = add_scripts(spec.init_scripts); !added) return added;
  if (!spec.url.empty()) navigate(spec.url);
  return ok_status();
}

Status NativeWebView::make_controller(ICoreWebView2Environment* environment, bool incognito) {
  // Shared with the completion, which may come after the wait has given up.
  struct Creation {
    bool finished = false;
    bool abandoned = false;
    HRESULT outcome = E_FAIL;
    ComPtr<ICoreWebView2Controller> controller;
  };
  auto creation = std::make_shared<Creation>();
  auto completed = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [creation](HRESULT result, ICoreWebView2Controller* controller) {
        if (creation->finished) return S_OK;
        creation->finished = true;
        creation->outcome = result;
        if (FAILED(result) || controller == nullptr) return S_OK;
        // Nobody waits for it any more: a browser left open would live as long as the process.
        if (creation->abandoned) {
          controller->Close();
        } else {
          creation->controller = ComPtr<ICoreWebView2Controller>::ref(controller);
        }
        return S_OK;
      });
  HRESULT asked = E_FAIL;
  if (incognito) {
    // A private profile is asked for through the controller's options, which older runtimes
    // lack; the web view is not made rather than made with a persistent profile.
    auto with_options = ComPtr<ICoreWebView2Environment>::ref(environment)
                            .as<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10);
    ComPtr<ICoreWebView2ControllerOptions> options;
    if (!with_options || FAILED(with_options->CreateCoreWebView2ControllerOptions(options.put())) ||
        !options || FAILED(options->put_IsInPrivateModeEnabled(TRUE))) {
      return error(
          "runtime error: the installed WebView2 runtime cannot make a private web view; "
          "update the runtime");
    }
    asked = with_options->CreateCoreWebView2ControllerWithOptions(window_.hwnd(), options.get(),
                                                                  completed.get());
  } else {
    asked = environment->CreateCoreWebView2Controller(window_.hwnd(), completed.get());
  }
  if (FAILED(asked))
    return error("runtime error: cannot create a WebView2 controller (" + hresult_text(asked) +
                 ")");
  const std::weak_ptr<void> window_alive = window_.alive();
  const Status waited = host_.wait_for(
      [&] { return creation->finished || window_alive.expired() || window_.destroyed(); },
      "the web view's creation");
  if (!waited || !creation->finished) {
    creation->abandoned = true;
    return waited ? Status(error("runtime error: the window was closed while its web view was "
                                 "being created"))
                  : waited;
  }
  if (FAILED(creation->outcome) || !creation->controller) {
    return error("runtime error: cannot create a WebView2 controller (" +
                 hresult_text(creation->outcome) + ")");
  }
  controller_ = std::move(creation->controller);
  return ok_status();
}

void NativeWebView::apply_settings(const WebViewSpec& spec) {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(webview_->get_Settings(settings.put())) || !settings) return;
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsScriptEnabled(spec.javascript_disabled ? FALSE : TRUE);
  settings->put_AreDevToolsEnabled(spec.devtools.value_or(false) ? TRUE : FALSE);
  settings->put_AreDefaultContextMenusEnabled(TRUE);
  settings->put_IsZoomControlEnabled(spec.zoom_hotkeys ? TRUE : FALSE);
  // The user agent and the browser's own shortcuts are newer settings; a runtime without them
  // keeps its defaults, which is what the shell asks for unless a page set a user agent.
  if (spec.user_agent) {
    if (auto newer = settings.as<ICoreWebView2Settings2>(IID_ICoreWebView2Settings2))
      newer->put_UserAgent(widen(*spec.user_agent).c_str());
  }
  if (auto newer = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
    newer->put_AreBrowserAcceleratorKeysEnabled(TRUE);
}

Status NativeWebView::listen() {
  std::weak_ptr<int> alive = alive_;
  EventRegistrationToken token{};
  const HRESULT results[] = {
      webview_->add_WebResourceRequested(
          callback<ICoreWebView2WebResourceRequestedEventHandler>(
              IID_ICoreWebView2WebResourceRequestedEventHandler,
              [this, alive](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                if (!alive.expired()) on_resource_requested(args);
                return S_OK;
              })
              .get(),
          &token),
      webview_->add_WebMessageReceived(
          callback<ICoreWebView2WebMessageReceivedEventHandler>(
              IID_ICoreWebView2WebMessageReceivedEventHandler,
              [this, alive](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                if (!alive.expired()) on_message(args);
                return S_OK;
              })
              .get(),
          &token),
      // A new document begins loading: the earlier document's page state is gone. Not raised
      // for a navigation within the same document.
      webview_->add_ContentLoading(
          callback<ICoreWebView2ContentLoadingEventHandler>(
              IID_ICoreWebView2ContentLoadingEventHandler,
              [this, alive](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                if (alive.expired() || !on_document_committed_) return S_OK;
                auto handler = on_document_committed_;
                handler(url());
                return S_OK;
              })
              .get(),
          &token),
      // Pages do not open windows of their own: window.open answers null and a link aimed at
      // a new window goes nowhere.
      webview_->add_NewWindowRequested(
          callback<ICoreWebView2NewWindowRequestedEventHandler>(
              IID_ICoreWebView2NewWindowRequestedEventHandler,
              [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                args->put_Handled(TRUE);
                return S_OK;
              })
              .get(),
          &token),
      // Keys typed into the page reach the browser, not the window's message loop: the
      // window's menu accelerators get them here first.
      controller_->add_AcceleratorKeyPressed(
          callback<ICoreWebView2AcceleratorKeyPressedEventHandler>(
              IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
              [this, alive](ICoreWebView2Controller*,
                            ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                if (!alive.expired()) on_accelerator_key(args);
                return S_OK;
              })
              .get(),
          &token),
  };
  for (HRESULT result : results) {
    if (FAILED(result))
      return error("runtime error: cannot listen to the web view (" + hresult_text(result) + ")");
  }
  if (!automated_) return ok_status();
  // A driver ending its session closes the browser, or the page's window: the window goes with
  // it, as a user closing it would, but without asking the page, so a test run can end. On the
  // next turn, outside WebView2's call.
  auto close_window = [this, alive] {
    if (alive.expired()) return;
    host_.queue().post([alive, window = &window_] {
      if (!alive.expired()) window->destroy();
    });
  };
  webview_->add_WindowCloseRequested(callback<ICoreWebView2WindowCloseRequestedEventHandler>(
                                         IID_ICoreWebView2WindowCloseRequestedEventHandler,
                                         [close_window](ICoreWebView2*, IUnknown*) {
                                           close_window();
                                           return S_OK;
                                         })
                                         .get(),
                                     &token);
  webview_->add_ProcessFailed(
      callback<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [close_window](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (SUCCEEDED(args->get_ProcessFailedKind(&kind)) &&
                kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
              close_window();
            }
            return S_OK;
          })
          .get(),
      &token);
  return ok_status();
}

Status NativeWebView::add_scripts(const std::vector<InitScript>& scripts) {
  // Each script is registered before the first navigation starts, so every document, the first
  // included, runs them all, in order, before its own scripts. The main-frame mark has no
  // counterpart here: a script that must only run in the top document checks that itself.
  std::vector<std::wstring> sources;
  sources.reserve(scripts.size() + 1);
  sources.emplace_back(kMessageChannelScript);
  for (const auto& script : scripts) sources.push_back(widen(script.source));
  auto state = std::make_shared<std::pair<std::size_t, HRESULT>>(0, S_OK);
  auto completed = callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
      [state](HRESULT result, LPCWSTR) {
        ++state->first;
        if (FAILED(result)) state->second = result;
        return S_OK;
      });
  for (const auto& source : sources) {
    if (const HRESULT added =
            webview_->AddScriptToExecuteOnDocumentCreated(source.c_str(), completed.get());
        FAILED(added)) {
      return error("runtime error: cannot add the page scripts (" + hresult_text(added) + ")");
    }
  }
  if (auto waited = host_.wait_for([&] { return state->first == sources.size(); },
                                   "the page scripts' registration");
      !waited) {
    return waited;
  }
  if (FAILED(state->second))
    return error("runtime error: cannot add the page scripts (" + hresult_text(state->second) +
                 ")");
  return ok_status();
}

NativeWebView::~NativeWebView() {
  detach();
  if (controller_) controller_->Close();
}

void NativeWebView::detach() {
  alive_.reset();
  on_message_ = nullptr;
  on_document_committed_ = nullptr;
  on_closed_ = nullptr;
}

Window& NativeWebView::window() {
  return window_;
}

std::string NativeWebView::url() const {
  if (!webview_) return {};
  return read_string([this](LPWSTR* out) { return webview_->get_Source(out); });
}

void NativeWebView::navigate(std::string_view url) {
  if (!alive_ || !webview_) return;
  webview_->Navigate(widen(url).c_str());
}

void NativeWebView::evaluate_script(std::string_view script) {
  if (!alive_ || !webview_) return;
  webview_->ExecuteScript(widen(script).c_str(), ignore_result_.get());
}

RECT NativeWebView::client_rect() const {
  RECT client{};
  if (window_.hwnd() != nullptr) GetClientRect(window_.hwnd(), &client);
  return client;
}

RECT NativeWebView::current_bounds() const {
  return bounds_ ? *bounds_ : client_rect();
}

void NativeWebView::place(RECT bounds) {
  bounds_ = bounds;
  if (controller_) controller_->put_Bounds(bounds);
}

void NativeWebView::window_resized() {
  if (!controller_) return;
  // A minimized window has an empty client area: the bounds wait for its return, and the
  // browser, told it is not shown, stops drawing meanwhile.
  const bool minimized = window_.hwnd() != nullptr && IsIconic(window_.hwnd());
  if (minimized != minimized_) {
    minimized_ = minimized;
    controller_->put_IsVisible(visible_ && !minimized_ ? TRUE : FALSE);
  }
  if (minimized_) return;
  const RECT client = client_rect();
  const SIZE now{client.right - client.left, client.bottom - client.top};
  if (!bounds_) {
    controller_->put_Bounds(client);
  } else if (auto_resize_ && last_client_.cx >= 0) {
    RECT& b = *bounds_;
    b.right = b.left + std::max<LONG>(b.right - b.left + now.cx - last_client_.cx, 0);
    b.bottom = b.top + std::max<LONG>(b.bottom - b.top + now.cy - last_client_.cy, 0);
    controller_->put_Bounds(b);
  }
  last_client_ = now;
}

void NativeWebView::window_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

PhysicalPosition NativeWebView::position() const {
  const RECT b = current_bounds();
  return {b.left, b.top};
}

PhysicalSize NativeWebView::size() const {
  const RECT b = current_bounds();
  return {static_cast<std::uint32_t>(std::max<LONG>(b.right - b.left, 0)),
          static_cast<std::uint32_t>(std::max<LONG>(b.bottom - b.top, 0))};
}

void NativeWebView::set_position(PhysicalPosition position) {
  RECT b = current_bounds();
  const LONG width = b.right - b.left;
  const LONG height = b.bottom - b.top;
  // Kept inside what a RECT can hold, whatever a page asks.
  b.left = std::clamp<LONG>(position.x, SHRT_MIN, SHRT_MAX);
  b.top = std::clamp<LONG>(position.y, SHRT_MIN, SHRT_MAX);
  b.right = b.left + width;
  b.bottom = b.top + height;
  place(b);
}

void NativeWebView::set_size(PhysicalSize size) {
  RECT b = current_bounds();
  b.right = b.left + static_cast<LONG>(std::min<std::uint32_t>(size.width, SHRT_MAX));
  b.bottom = b.top + static_cast<LONG>(std::min<std::uint32_t>(size.height, SHRT_MAX));
  place(b);
}

void NativeWebView::set_auto_resize(bool on) {
  // A web view that stops following keeps the bounds it has now.
  if (!on && !bounds_) bounds_ = current_bounds();
  if (on && bounds_) {
    const RECT client = client_rect();
    last_client_ = {client.right - client.left, client.bottom - client.top};
  }
  auto_resize_ = on;
}

void NativeWebView::focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

bool NativeWebView::has_focus() const {
  HWND focused = GetFocus();
  return focused != nullptr && focused != window_.hwnd() && IsChild(window_.hwnd(), focused);
}

void NativeWebView::set_zoom(double factor) {
  if (controller_) controller_->put_ZoomFactor(factor);
}

void NativeWebView::set_background(Color color) {
  // Older runtimes paint white behind every page; there the colour cannot change.
  auto newer = controller_.as<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2);
  if (!newer) return;
  // WebView2 knows only opaque and fully transparent backgrounds.
  const COREWEBVIEW2_COLOR value{static_cast<BYTE>(color.alpha == 0 ? 0 : 255), color.red,
                                 color.green, color.blue};
  newer->put_DefaultBackgroundColor(value);
}

void NativeWebView::set_visible(bool visible) {
  visible_ = visible;
  if (controller_) controller_->put_IsVisible(visible_ && !minimized_ ? TRUE : FALSE);
}

void NativeWebView::clear_browsing_data(std::function<void(Status)> done) {
  // The profile's data is reached through interfaces that older runtimes lack.
  auto with_profile = webview_.as<ICoreWebView2_13>(IID_ICoreWebView2_13);
  ComPtr<ICoreWebView2Profile> profile;
  if (with_profile) with_profile->get_Profile(profile.put());
  auto clearing = profile.as<ICoreWebView2Profile2>(IID_ICoreWebView2Profile2);
  if (!clearing) {
    done(error("clearing browsing data needs a newer WebView2 runtime"));
    return;
  }
  auto finished = std::make_shared<std::function<void(Status)>>(std::move(done));
  const HRESULT asked = clearing->ClearBrowsingDataAll(
      callback<ICoreWebView2ClearBrowsingDataCompletedHandler>(
          IID_ICoreWebView2ClearBrowsingDataCompletedHandler,
          [finished](HRESULT result) {
            if (!*finished) return S_OK;
            auto report = std::exchange(*finished, nullptr);
            report(SUCCEEDED(result) ? ok_status()
                                     : Status(error("clearing browsing data failed (" +
                                                    hresult_text(result) + ")")));
            return S_OK;
          })
          .get());
  if (FAILED(asked) && *finished) {
    auto report = std::exchange(*finished, nullptr);
    report(error("clearing browsing data failed (" + hresult_text(asked) + ")"));
  }
}

void NativeWebView::edit(EditCommand command) {
  if (!webview_) return;
  // The browser's own editing commands, as its keyboard shortcuts run them: a paste from a
  // script would need the page's clipboard permission.
  const wchar_t* name = L"";
  switch (command) {
    case EditCommand::copy:
      name = L"copy";
      break;
    case EditCommand::cut:
      name = L"cut";
      break;
    case EditCommand::paste:
      name = L"paste";
      break;
    case EditCommand::select_all:
      name = L"selectAll";
      break;
    case EditCommand::undo:
      name = L"undo";
      break;
    case EditCommand::redo:
      name = L"redo";
      break;
  }
  const std::wstring parameters =
      std::wstring(L"{\"type\":\"keyDown\",\"commands\":[\"") + name + L"\"]}";
  webview_->CallDevToolsProtocolMethod(
      L"Input.dispatchKeyEvent", parameters.c_str(),
      callback<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(
          IID_ICoreWebView2CallDevToolsProtocolMethodCompletedHandler,
          [](HRESULT, LPCWSTR) { return S_OK; })
          .get());
}

void NativeWebView::close() {
  auto closed = std::move(on_closed_);
  detach();
  if (controller_) {
    controller_->Close();
    controller_.reset();
  }
  if (closed) closed();
  window_.remove_webview(*this);  // frees this object: nothing may follow
}

const SchemeHandler* NativeWebView::handler_for(std::string_view uri) const {
  const std::string scheme = localhost_scheme(uri);
  for (const auto& [name, handler] : schemes_) {
    if (name == scheme) return &handler;
  }
  return nullptr;
}

void NativeWebView::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  SchemeRequest parsed;
  parsed.uri = read_string([&](LPWSTR* out) { return request->get_Uri(out); });
  const SchemeHandler* handler = handler_for(parsed.uri);
  // Not one of this web view's schemes: the request goes on to the network.
  if (handler == nullptr) return;
  parsed.method = read_string([&](LPWSTR* out) { return request->get_Method(out); });
  if (parsed.method.empty()) parsed.method = "GET";
  parsed.headers = read_headers(request.get());
  read_body(request.get(), parsed);

  auto pending = std::make_shared<PendingReply>();
  if (FAILED(args->GetDeferral(pending->deferral.put())) || !pending->deferral) return;
  pending->args = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::ref(args);
  pending->environment = environment_;
  pending->alive = alive_;
  pending->queue = host_.queue().shared_from_this();
  // Copied first: the handler may close the window and with it this web view.
  SchemeHandler run = *handler;
  run(std::move(parsed), make_reply(std::move(pending)));
}

void NativeWebView::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (!on_message_) return;
  LPWSTR raw = nullptr;
  // Only texts are messages of the shell's scripts; anything else a page posts is not.
  if (FAILED(args->TryGetWebMessageAsString(&raw)) || raw == nullptr) return;
  CoTaskMemPtr<wchar_t> text(raw);
  // The runtime stamps each message with the address of the document that posted it, when it
  // posted it: a message still in flight when the web view moves on to another document keeps
  // the earlier document's address, so it is never judged as coming from the later one. The
  // web view's own address may already name the later document.
  std::string source = read_string([&](LPWSTR* out) { return args->get_Source(out); });
  // Copied first: the handler may close the window and with it this web view.
  MessageHandler handler = on_message_;
  handler(narrow(raw), std::move(source));
}

void NativeWebView::on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  COREWEBVIEW2_KEY_EVENT_KIND kind{};
  UINT key = 0;
  INT lparam = 0;
  if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key)) ||
      FAILED(args->get_KeyEventLParam(&lparam))) {
    return;
  }
  if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
      kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) {
    return;
  }
  MSG msg{};
  msg.hwnd = window_.hwnd();
  msg.message = kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN ? WM_KEYDOWN : WM_SYSKEYDOWN;
  msg.wParam = key;
  msg.lParam = lparam;
  if (window_.translate_accelerator(msg)) args->put_Handled(TRUE);
}

}  // namespace ovu::platform::win32
