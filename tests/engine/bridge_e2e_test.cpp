// The page bridge end to end: the real shell opens `main` on a page of the frontend origin
// served on loopback, and the page's invocations travel through the real bridge, access check
// and command groups.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "app/invoke_key.hpp"
#include "app/shell.hpp"
#include "bridge/bridge.hpp"
#include "bridge/channel.hpp"
#include "bridge/command_kinds.hpp"
#include "commands/path/path_group.hpp"
#include "tests/engine/harness.hpp"

namespace ovu::engine_test {
namespace {

using nlohmann::json;

// Wraps a real group and remembers, per invocation, the calling web view and whether the call
// came over the custom scheme (only scheme requests carry the callback as a header).
struct Seen {
  std::string command;
  std::shared_ptr<bridge::WebViewRef> webview;
  bool over_scheme = false;
};

// The same group with every command recorded on its way in.
bridge::CommandGroup recording(bridge::CommandGroup inner, std::vector<Seen>& seen) {
  auto shared = std::make_shared<bridge::CommandGroup>(std::move(inner));
  std::vector<bridge::Command> commands;
  for (std::string_view name : shared->command_names()) {
    commands.push_back(bridge::custom(std::string(name), [shared, &seen](bridge::Invocation& inv) {
      seen.push_back({inv.command, inv.webview, inv.request.header("Orvek-Callback").has_value()});
      shared->handle(inv);
    }));
  }
  return bridge::CommandGroup(std::string(shared->name()), std::move(commands),
                              shared->page_script());
}

// Sends what is written to one of this process's descriptors to a file instead, for as long as
// it lives. Processes started meanwhile (the web process) inherit the file.
class FdCapture {
 public:
  explicit FdCapture(int fd) : fd_(fd) {
    std::fflush(nullptr);
    char name[] = "/tmp/ovu-capture-XXXXXX";
    file_ = mkstemp(name);
    if (file_ < 0) return;
    unlink(name);
    saved_ = dup(fd_);
    dup2(file_, fd_);
  }
  ~FdCapture() {
    if (file_ < 0) return;
    std::fflush(nullptr);
    const std::string captured = text();
    dup2(saved_, fd_);
    close(saved_);
    close(file_);
    // Whatever else was written meanwhile (test failures, engine diagnostics) still shows.
    if (!captured.empty()) {
      [[maybe_unused]] auto written = write(fd_, captured.data(), captured.size());
    }
  }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  std::string text() const {
    std::string out;
    if (file_ < 0) return out;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = pread(file_, buffer, sizeof buffer, at);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return out;
  }
  std::size_t count(std::string_view line) const {
    const std::string all = text();
    std::size_t n = 0;
    for (auto at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
    return n;
  }

 private:
  int fd_;
  int file_ = -1;
  int saved_ = -1;
};

// A content policy that keeps the page from connecting to the custom scheme.
const std::vector<std::pair<std::string, std::string>> kSchemeBlocked = {
    {"Content-Security-Policy", "connect-src 'self'"}};

constexpr std::string_view kFallbackWarning =
    "IPC custom protocol failed, Orvek will now use the postMessage interface instead";

std::string html(std::string_view script) {
  return "<!doctype html><html><body><script>" + std::string(kReportScript) +
         "const I = window.__ORVEK_INTERNALS__;\n" + std::string(script) +
         "</script></body></html>";
}

class BridgeEndToEndTest : public ShellEngineTest {
 protected:
  // Serves `page` at "/" of the frontend origin and starts the shell, which opens `main` there.
  void open_main(std::string page, std::vector<std::pair<std::string, std::string>> headers = {}) {
    ASSERT_NO_FATAL_FAILURE(
        make_shell(Page{std::move(page), "text/html; charset=utf-8", std::move(headers)}));
    seen.clear();
    auto& registry = shell->bridge().registry();
    registry.add(recording(commands::path_group(backend->profile()), seen));
    registry.add(recording(bridge::channel_group(), seen));
    auto started = shell->setup();
    ASSERT_TRUE(started.ok()) << started.error();
  }

  // The engine's own web view behind the shell's `main` window.
  static WebKitWebView* main_engine_view() {
    GtkWindow* window = toplevel_titled("Ovu PRO");
    if (window == nullptr) return nullptr;
    return find_engine_view(GTK_WIDGET(window));
  }

  static WebKitWebView* find_engine_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    WebKitWebView* found = nullptr;
    for (GList* l = children; l != nullptr && found == nullptr; l = l->next) {
      found = find_engine_view(GTK_WIDGET(l->data));
    }
    g_list_free(children);
    return found;
  }

  // Runs `body` as the body of an async function in the document the engine shows now and
  // answers the JSON of its result, null when it failed or did not finish in time.
  static json run_in_page(std::string_view body) {
    WebKitWebView* view = main_engine_view();
    if (view == nullptr) return nullptr;
    struct Outcome {
      bool done = false;
      json value;
    };
    auto outcome = std::make_shared<Outcome>();
    webkit_web_view_call_async_javascript_function(
        view, body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Outcome>> box(
              static_cast<std::shared_ptr<Outcome>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) {
            char* text = jsc_value_to_json(value, 0);
            (*box)->value = json::parse(text != nullptr ? text : "null", nullptr, false);
            g_free(text);
            g_object_unref(value);
          }
          g_clear_error(&error);
          (*box)->done = true;
        },
        new std::shared_ptr<Outcome>(outcome));
    EXPECT_TRUE(spin_until([&] { return outcome->done; })) << "the page did not answer";
    return outcome->value;
  }

  const Seen* last_seen(std::string_view command) const {
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
      if (it->command == command) return &*it;
    }
    return nullptr;
  }

  std::vector<Seen> seen;
};

// Awaits each call before the next, so a fallback takes over exactly once. Starts when told.
constexpr std::string_view kSequentialCalls = R"js(
  const calls = [
    ['plugin:path|join', { paths: ['a', 'b'] }],
    ['plugin:window|set_size', { value: { Logical: { width: 10, height: 10 } } }],
    ['plugin:tray|new', {}],
    ['hello', {}],
  ];
  let violations = 0;
  document.addEventListener('securitypolicyviolation', () => violations++);
  window.go = async () => {
    const settled = [];
    for (const [cmd, args] of calls) {
      try {
        settled.push(['ok', await I.invoke(cmd, args)]);
      } catch (e) {
        settled.push(['error', e]);
      }
    }
    report({ settled, violations });
  };
  report('ready');
)js";

TEST_F(BridgeEndToEndTest, LocalPageCallsGrantedCommandsAndGetsRefusalsOnEitherPath) {
  const json expected = json::parse(R"([
    ["ok", "a/b"],
    ["error", "Command plugin:window|set_size not allowed by ACL"],
    ["error", "plugin tray not found"],
    ["error", "Command hello not found"]])");
  // The transport writes its warning through the console it captured before any page script,
  // so a page cannot count it. The engine can write console messages to the web process's
  // error output, which that process inherits from this one.
  FdCapture console(STDERR_FILENO);
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "custom scheme blocked by the page's policy" : "custom scheme");
    ASSERT_NO_FATAL_FAILURE(
        open_main(html(kSequentialCalls), blocked ? kSchemeBlocked : decltype(kSchemeBlocked){}));
    ASSERT_EQ(server.next_report(), "ready");
    WebKitWebView* engine_view = main_engine_view();
    ASSERT_NE(engine_view, nullptr);
    webkit_settings_set_enable_write_console_messages_to_stdout(
        webkit_web_view_get_settings(engine_view), TRUE);
    backend->windows().front()->webviews().front()->evaluate_script("go()");

    const json found = next_report_json();
    EXPECT_EQ(found["settled"], expected);
    // The scheme is tried once; every later call goes straight to the message channel.
    EXPECT_EQ(found["violations"], blocked ? 1 : 0);
    const auto* join = last_seen("join");
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->over_scheme, !blocked);
    if (blocked) {
      EXPECT_TRUE(spin_until([&] { return console.count(kFallbackWarning) >= 1; }, 5s));
    }
    EXPECT_EQ(console.count(kFallbackWarning), blocked ? 1u : 0u);
  }
}

// The page under test cannot learn the key, so it forges one; a later genuine call on the same
// path must overtake the forged one, which is never answered.
TEST_F(BridgeEndToEndTest, WrongInvokeKeyIsLeftUnansweredWhileLaterCallsResolve) {
  struct Case {
    const char* name;
    bool blocked;
    std::string_view forged;  // the forged call as a promise of its outcome
  };
  const Case cases[] = {
      {"custom scheme", false, R"js(
        fetch(I.convertFileSrc('plugin:path|join', 'ipc'), {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'Orvek-Callback': '1', 'Orvek-Error': '2',
                     'Orvek-Invoke-Key': '00000000000000000000' },
          body: JSON.stringify({ paths: ['forged'] }),
        }).then(() => 'forged answered', () => 'forged failed'))js"},
      // The later call falls back to the message channel too, after the forged message.
      {"message channel", true, R"js(
        new Promise((resolve) => {
          const callback = I.transformCallback(() => resolve('forged resolved'), true);
          const error = I.transformCallback(() => resolve('forged rejected'), true);
          window.ipc.postMessage(JSON.stringify({
            cmd: 'plugin:path|join', callback, error, payload: { paths: ['forged'] }, options: {},
            __ORVEK_INVOKE_KEY__: '00000000000000000000' }));
        }))js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FdCapture errors(STDERR_FILENO);
    ASSERT_NO_FATAL_FAILURE(open_main(html("const forged = " + std::string(c.forged) + R"js(;
          const later = I.invoke('plugin:path|join', { paths: ['a', 'b'] })
            .then((first) => I.invoke('plugin:path|join', { paths: [first, 'c'] }));
          Promise.race([forged, later]).then((winner) => report({ winner }));
        )js"),
                                      c.blocked ? kSchemeBlocked : decltype(kSchemeBlocked){}));
    const json found = next_report_json();
    EXPECT_EQ(found["winner"], "a/b/c");
    EXPECT_TRUE(spin_until([&] { return errors.count(bridge::kBadInvokeKeyLine) >= 1; }, 5s));
    EXPECT_EQ(errors.count(bridge::kBadInvokeKeyLine), 1u);
    EXPECT_EQ(errors.count(key), 0u);
    EXPECT_EQ(errors.count("00000000000000000000"), 0u);
    // Only the genuine calls reached the group.
    std::size_t joins = 0;
    for (const auto& s : seen) joins += s.command == "join";
    EXPECT_EQ(joins, 2u);
  }
}

TEST_F(BridgeEndToEndTest, ChannelDeliversSmallMessagesDirectlyAndLargeOnesThroughFetch) {
  ASSERT_NO_FATAL_FAILURE(open_main(html(R"js(
    const got = [];
    const callback = I.transformCallback((value) => {
      got.push(value);
      if (got.length === 2) report({ got: got.map((v) => (v.length > 100 ? v.length : v)) });
    });
    // Any granted call shows the test which web view this page lives in.
    I.invoke('plugin:path|join', { paths: ['x'] }).then(() => report({ callback }));
  )js")));
  const json ready = next_report_json();
  ASSERT_TRUE(ready["callback"].is_number_unsigned()) << ready;
  const auto* join = last_seen("join");
  ASSERT_NE(join, nullptr);

  auto channel = bridge::Channel::unnumbered(join->webview, ready["callback"].get<std::uint32_t>());
  // A JSON string of exactly the size that is parked instead of evaluated.
  const std::string large = "\"" + std::string(bridge::kDirectJsonLimit - 2, 'x') + "\"";
  ASSERT_EQ(large.size(), 8192u);
  ASSERT_TRUE(channel.send_json("\"small\"").ok());
  ASSERT_TRUE(channel.send_json(large).ok());

  const json found = next_report_json();
  // A parked message may reach the page after later direct ones: order is not asserted.
  ASSERT_TRUE(found["got"].is_array()) << found;
  EXPECT_EQ(found["got"].size(), 2u);
  EXPECT_TRUE(std::find(found["got"].begin(), found["got"].end(), "small") != found["got"].end())
      << found;
  EXPECT_TRUE(std::find(found["got"].begin(), found["got"].end(), 8190) != found["got"].end())
      << found;
  // Only the large one was parked and fetched, over the custom scheme.
  const auto fetches =
      std::count_if(seen.begin(), seen.end(), [](const auto& s) { return s.command == "fetch"; });
  EXPECT_EQ(fetches, 1);
  const auto* fetch = last_seen("fetch");
  ASSERT_NE(fetch, nullptr);
  EXPECT_TRUE(fetch->over_scheme);
}

TEST_F(BridgeEndToEndTest, PageOfAnotherOriginIsRefusedEveryCommandButChannelFetch) {
  // Same scheme and host as the frontend address, another port.
  PageServer other;
  ASSERT_TRUE(other.failure().empty()) << other.failure();
  other.page("/", html(R"js(
    const calls = ['plugin:path|join', 'hello', 'plugin:__ORVEK_CHANNEL__|fetch'];
    Promise.allSettled(calls.map((cmd) => I.invoke(cmd, { paths: ['a', 'b'] })))
      .then((settled) => report(settled.map((s) => [s.status, s.value ?? s.reason])));
  )js"));
  ASSERT_NO_FATAL_FAILURE(open_main(
      html("report('local').then(() => location.replace(" + json(other.url("/")).dump() + "));")));
  ASSERT_EQ(server.next_report(), "local");
  EXPECT_EQ(next_report_json(other), json::parse(R"([
    ["rejected", "Command plugin:path|join not allowed by ACL"],
    ["rejected", "Command hello not allowed by ACL"],
    ["rejected", "missing channel id header"]])"));
  EXPECT_EQ(last_seen("join"), nullptr);
}

// A page of another origin on the message fallback, whose own navigation is redirected to the
// frontend origin: until the frontend's answer arrives the engine's address already names the
// frontend, yet the foreign document is still the one posting.
TEST_F(BridgeEndToEndTest, ForeignPageOnTheFallbackStaysRefusedWhileItsNavigationLandsOnTheApp) {
  const json refused = json::parse(R"([
    ["error", "Command plugin:path|join not allowed by ACL"],
    ["error", "Command plugin:path|join not allowed by ACL"],
    ["error", "Command plugin:path|join not allowed by ACL"]])");
  // A document with a navigation under way may not start requests of its own, so the foreign
  // page hands its outcomes to the test as the value of a call the test makes.
  constexpr std::string_view kCalls = R"js(
    const settled = [];
    for (let i = 0; i < 3; i++) {
      try {
        settled.push(['ok', await window.__ORVEK_INTERNALS__.invoke('plugin:path|join',
                                                                    { paths: ['a', 'b'] })]);
      } catch (e) {
        settled.push(['error', e]);
      }
    }
    return settled;
  )js";
  for (bool redirected : {true, false}) {
    SCOPED_TRACE(redirected ? "navigation redirected to the frontend origin" : "no navigation");
    PageServer other;
    ASSERT_TRUE(other.failure().empty()) << other.failure();
    other.page("/", Page{html("report('foreign');"), "text/html; charset=utf-8", kSchemeBlocked});
    other.page("/bounce", redirect(server.url("/held")));
    server.hold("/held");
    // Where the redirect ends: the application's own page, on the fallback too.
    server.page("/held", Page{html(R"js(
      I.invoke('plugin:path|join', { paths: ['a', 'b'] })
        .then((value) => report(['ok', value]), (e) => report(['error', e]));
    )js"),
                              "text/html; charset=utf-8", kSchemeBlocked});
    ASSERT_NO_FATAL_FAILURE(open_main(html("report('local').then(() => location.replace(" +
                                           json(other.url("/")).dump() + "));")));
    ASSERT_EQ(server.next_report(), "local");
    ASSERT_EQ(other.next_report(), "foreign");
    EXPECT_EQ(run_in_page(kCalls), refused);

    if (redirected) {
      backend->windows().front()->webviews().front()->evaluate_script("location.href = '/bounce'");
      ASSERT_TRUE(spin_until([&] { return server.requested("/held"); }));
      WebKitWebView* engine_view = main_engine_view();
      ASSERT_NE(engine_view, nullptr);
      EXPECT_EQ(std::string(webkit_web_view_get_uri(engine_view)), server.url("/held"));
    }
    EXPECT_EQ(run_in_page(kCalls), refused);
    EXPECT_EQ(last_seen("join"), nullptr);

    if (redirected) {
      server.release_held();
      EXPECT_EQ(next_report_json(), json::parse(R"(["ok", "a/b"])"));
      const auto* join = last_seen("join");
      ASSERT_NE(join, nullptr);
      EXPECT_FALSE(join->over_scheme);
    }
    close_main();
  }
}

}  // namespace
}  // namespace ovu::engine_test
