#pragma once

// Stand-ins for the WebView2 runtime's COM objects, so the Windows web view can be tested where
// no runtime is installed (under Wine). A test owns one FakeRuntime, registers it with
// install_fake_runtime, and reads back through it what the shell asked of the runtime; each
// FakeWebView is one controller's state, which the test also drives (page loads, messages from
// the page, resource requests) the way the runtime would.
//
// Everything runs on the test's thread. Completion handlers are called later from its message
// loop (run_pending, or any loop of the test's), never inside the call that takes them, as the
// real runtime does. The runtime must outlive every object of the shell that holds one of the
// fakes.

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/win_handle.hpp"

namespace ovu::win32_test {

using platform::win32::ComPtr;

// What the forwarding WebView2Loader.dll calls for CreateCoreWebView2EnvironmentWithOptions.
using EnvironmentFactory =
    HRESULT(__cdecl*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// The event handlers registered with one web view, all events together, each under its event
// name (the SDK's, without add_: L"WebMessageReceived").
class EventHandlers {
 public:
  template <class Handler>
  HRESULT add(const wchar_t* event, Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = next_token_++;
    entries_.push_back({event, token->value, ComPtr<IUnknown>::ref(handler)});
    return S_OK;
  }
  // A token of another event removes nothing, as with the runtime.
  void remove(const wchar_t* event, EventRegistrationToken token);
  bool has(std::wstring_view event) const;
  // Calls every handler of the event, in the order added; a handler may remove itself or others.
  template <class Handler, class... Args>
  void raise(std::wstring_view event, Args... args) {
    const std::vector<Entry> snapshot = entries_;
    for (const Entry& entry : snapshot) {
      if (entry.event == event) static_cast<Handler*>(entry.handler.get())->Invoke(args...);
    }
  }
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    std::wstring event;
    INT64 token;
    // The handler's own pointer under its base interface: every handler interface derives
    // singly from IUnknown, so raise casts it back.
    ComPtr<IUnknown> handler;
  };
  // Unique across all web views, so a token given to the wrong web view removes nothing.
  static inline INT64 next_token_ = 1;
  std::vector<Entry> entries_;
};

// One resource request the test raised, shared with the event's arguments object, so a deferred
// answer still lands here after request() has returned.
struct FakeRequest {
  std::wstring method;
  std::wstring uri;
  HeaderList request_headers;
  std::string request_body;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;

  // A filter of the shell's matched, so its handlers were called (the runtime raises nothing
  // for a request no filter covers).
  bool raised = false;
  bool deferred = false;   // GetDeferral called
  bool completed = false;  // a deferral's Complete called
  int complete_calls = 0;
  // Settled: the handlers returned without a deferral, or the deferral completed. A response
  // put after that is one the runtime would never see.
  bool settled = false;
  bool late_response = false;

  // The response, copied from it when put_Response is called.
  bool response_set = false;
  int status = 0;
  std::wstring reason;
  std::wstring headers;  // the text given to CreateWebResourceResponse ("Name: value\r\n...")
  std::string body;

  // The first value of the response's header (case-insensitive name); empty when absent.
  std::wstring response_header(std::wstring_view name) const;
};

class FakeRuntime;

class FakeWebView {
 public:
  FakeWebView(FakeRuntime& runtime, HWND parent);
  FakeWebView(const FakeWebView&) = delete;
  FakeWebView& operator=(const FakeWebView&) = delete;
  ~FakeWebView();

  FakeRuntime& runtime;

  // The controller's state.
  HWND parent = nullptr;
  RECT bounds{};
  bool is_visible = true;
  double zoom_factor = 1.0;
  COREWEBVIEW2_COLOR default_background_color{255, 255, 255, 255};
  int move_focus_count = 0;
  COREWEBVIEW2_MOVE_FOCUS_REASON last_focus_reason = COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC;
  bool closed = false;

  // The web view's.
  std::wstring source = L"about:blank";
  std::vector<std::wstring> navigations;       // Navigate's URIs
  std::vector<std::wstring> html_navigations;  // NavigateToString's documents
  std::vector<std::wstring> scripts;           // AddScriptToExecuteOnDocumentCreated
  std::vector<std::wstring> removed_scripts;   // the ids given to its Remove
  std::vector<std::wstring> executed;          // ExecuteScript
  struct Filter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    bool operator==(const Filter&) const = default;
  };
  std::vector<Filter> filters;  // those added and not removed since
  // The web view's events the shell listened to, one per add_ call, in order.
  std::vector<std::wstring> handlers_added;
  // The calls whose order matters, in order: L"script:" + text, L"filter:" + uri,
  // L"navigate:" + uri, L"execute:" + text, L"focus", L"close".
  std::vector<std::wstring> calls;

  struct Settings {
    bool is_script_enabled = true;
    bool is_web_message_enabled = true;
    bool are_default_script_dialogs_enabled = true;
    bool is_status_bar_enabled = true;
    bool are_dev_tools_enabled = true;
    bool are_default_context_menus_enabled = true;
    bool are_host_objects_allowed = true;
    bool is_zoom_control_enabled = true;
    bool is_built_in_error_page_enabled = true;
    std::wstring user_agent = L"Fake/1.0";
    bool are_browser_accelerator_keys_enabled = true;
  };
  Settings settings;

  // Every handler the shell registered, controller's and web view's; Close drops them all, as
  // the runtime does.
  EventHandlers events;

  // The objects handed to the shell (the controller also when its creation was made to fail).
  ICoreWebView2Controller* controller() const { return controller_.get(); }
  ICoreWebView2* core() const { return core_.get(); }

  // Raise events into the shell's handlers at once, as the runtime would.
  // A navigation about to start (a link followed, a script setting location); answers whether
  // the shell cancelled it. The next commit continues it under the same navigation id.
  bool start_navigation(std::wstring uri, bool user_initiated = true);
  // A page load finishing: source = url, then ContentLoading, SourceChanged (a new document)
  // and a successful NavigationCompleted, one navigation id for the three.
  void commit(std::wstring url);
  // A message from the page's script, a string (not delivered when the shell disabled web
  // messages, as with the runtime).
  void post_message(std::wstring source_url, std::wstring text);
  // A message that is not a string: json is the message as JSON.
  void post_json_message(std::wstring source_url, std::wstring json);
  // window.open or a target=_blank link; answers whether the shell marked it handled.
  bool new_window(std::wstring uri);
  // A resource request, raised only when a filter the shell added matches uri and context.
  std::shared_ptr<FakeRequest> request(
      std::wstring method, std::wstring uri, HeaderList headers, std::string body,
      COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH);
  void got_focus();
  void lost_focus();

  bool has_handler(std::wstring event_name) const;

  // Called by the fakes' Close.
  void close();

 private:
  void raise_message(const std::wstring& source_url, const std::wstring& json,
                     const std::wstring* text);

  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> core_;
  UINT64 next_navigation_id_ = 1;
  UINT64 started_navigation_id_ = 0;  // 0: none started
};

class FakeRuntime {
 public:
  struct Options {
    bool controller2 = true;  // the controller answers ICoreWebView2Controller2
    bool settings3 = true;    // the settings answer ICoreWebView2Settings2 and 3
    HRESULT environment_result = S_OK;
    HRESULT controller_result = S_OK;
  };
  Options options;

  // One entry per environment the shell asked for.
  struct EnvironmentCall {
    std::wstring data_folder;
    std::wstring arguments;
    std::wstring language;
    std::wstring target_version;
    bool browser_folder_given = false;
  };
  std::vector<EnvironmentCall> environment_calls;

  // One per controller the shell asked for, in order, also when options.controller_result made
  // its creation fail; kept after Close so the test can still read them.
  std::vector<FakeWebView*> webviews;

  FakeRuntime();
  FakeRuntime(const FakeRuntime&) = delete;
  FakeRuntime& operator=(const FakeRuntime&) = delete;
  ~FakeRuntime();

  // CreateCoreWebView2EnvironmentWithOptions's body: records the call and completes the handler
  // later, with a new environment or options.environment_result and none.
  HRESULT create_environment(PCWSTR browser_folder, PCWSTR data_folder,
                             ICoreWebView2EnvironmentOptions* environment_options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

  // Runs task from this thread's message loop, after the caller has returned. Tasks still
  // queued when the runtime is destroyed never run.
  void later(std::function<void()> task);
  // Runs the queued tasks, and those they queue, until none is left; answers how many ran.
  int run_pending();

  // Called by the environment's CreateCoreWebView2Controller.
  FakeWebView& add_webview(HWND parent);

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HWND window_ = nullptr;
  std::vector<std::unique_ptr<FakeWebView>> owned_webviews_;
};

// Makes the WebView2Loader.dll beside the test program (the forwarding loader) create its
// environments through runtime; null makes it refuse again. The runtime's destructor undoes
// its own registration.
void install_fake_runtime(FakeRuntime* runtime);

// How many of the fakes' COM objects exist, in all runtimes: 0 once the runtime is gone and the
// shell has released all it was given.
int fake_objects_alive();

}  // namespace ovu::win32_test
