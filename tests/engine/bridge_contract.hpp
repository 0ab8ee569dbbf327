#pragma once

// The bridge's page contract, end to end, as every engine the shell runs on must keep it: the
// real shell opens `main` on a page served on loopback, and the page's invocations travel
// through the engine's own fetch and message channel to the real bridge, access check and
// command groups. The test bodies are written once and run by each engine's test program with
// that engine's profile (INSTANTIATE_TYPED_TEST_SUITE_P with an engine type, below).
//
// An engine type gives:
//   static constexpr platform::Profile kProfile;
//   static constexpr bool kHttpsPages;  // the engine is told to accept the https server's
//                                       // certificate, so the pages are also served over https
//   static constexpr bool kSeesPreflights;  // the engine sends CORS preflights to the schemes
//   static constexpr bool kAddressFollowsRedirect;  // url() names a redirect's target before
//                                                   // its document commits
//   static constexpr bool kScriptsWaitForCommit;  // scripts sent during a navigation run only
//                                                 // after it commits
//   const std::vector<std::string>& message_documents();  // kScriptsWaitForCommit only: the
//                                                         // address each message was given
//   void set_up(std::unique_ptr<platform::Backend>& backend);  // may wrap the backend; may skip
//   void tear_down();
//   void watch_console(platform::Backend&);  // from now on the pages' console is counted
//   std::size_t console_count(std::string_view text);
//   nlohmann::json run_in_page(platform::Backend&, std::string_view body);
//   const std::vector<platform::SchemeRequest>& scheme_requests();  // kSeesPreflights only
// Where the engines differ, the test says so with an expectation per engine: a difference is a
// finding about the engine, never smoothed over here.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "app/shell.hpp"
#include "bridge/bridge.hpp"
#include "bridge/channel.hpp"
#include "bridge/command_kinds.hpp"
#include "bridge/wire.hpp"
#include "commands/path/path_group.hpp"
#include "tests/engine/harness.hpp"

namespace ovu::engine_test::contract {

using nlohmann::json;

// Per invocation: the command, the calling web view, and whether the call came over the custom
// scheme (only scheme requests carry the callback as a header).
struct Seen {
  std::string command;
  std::shared_ptr<bridge::WebViewRef> webview;
  bool over_scheme = false;
};

// The same group with every command recorded on its way in.
inline bridge::CommandGroup recording(bridge::CommandGroup inner, std::vector<Seen>& seen) {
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
// it lives. Processes started meanwhile (a web process) inherit the file.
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

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kFallbackWarning =
    "IPC custom protocol failed, Orvek will now use the postMessage interface instead";

inline std::string html(std::string_view script) {
  return "<!doctype html><html><body><script>" + std::string(kReportScript) +
         "const I = window.__ORVEK_INTERNALS__;\n"
         "function listen(event, target, fn) {\n"
         "  return I.invoke('plugin:event|listen', { event, target, handler: "
         "I.transformCallback(fn) });\n"
         "}\n" +
         std::string(script) + "</script></body></html>";
}

inline Page page_of(std::string body, Headers headers = {}) {
  return Page{std::move(body), "text/html; charset=utf-8", std::move(headers)};
}

// The value of the header `name` (any case), empty when absent.
inline std::string header(const platform::HeaderList& headers, std::string_view name) {
  return std::string(bridge::find_header(headers, name).value_or(""));
}

template <class Engine>
class BridgeContractTest : public ShellEngineTest {
 protected:
  void SetUp() override {
    ShellEngineTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    engine.set_up(backend);
  }
  void TearDown() override {
    close_main();
    engine.tear_down();
    ShellEngineTest::TearDown();
  }

  // Serves `page` at "/" of `frontend` and starts the shell, which opens `main` there.
  void open_main_on(PageServer& frontend, Page page) {
    ASSERT_NO_FATAL_FAILURE(make_shell(frontend, std::move(page), [this](AppContext& app) {
      app.config.windows.front().use_https_scheme = https_scheme;
    }));
    seen.clear();
    auto& registry = shell->bridge().registry();
    registry.add(recording(commands::path_group(backend->profile()), seen));
    registry.add(recording(bridge::channel_group(), seen));
    auto started = shell->setup();
    ASSERT_TRUE(started.ok()) << started.error();
  }
  void open_main(std::string body, Headers headers = {}) {
    open_main_on(server, page_of(std::move(body), std::move(headers)));
  }

  platform::WebView* main_webview() {
    platform::Window* window = backend->find_window("main");
    if (window == nullptr || window->webviews().empty()) return nullptr;
    return window->webviews().front();
  }

  // Runs `body` as the body of an async function in the document `main` shows now and answers
  // the JSON of its result, null when it failed or did not finish in time.
  json run_in_page(std::string_view body) { return engine.run_in_page(*backend, body); }

  const Seen* last_seen(std::string_view command) const {
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
      if (it->command == command) return &*it;
    }
    return nullptr;
  }
  std::size_t count_seen(std::string_view command) const {
    return static_cast<std::size_t>(std::count_if(
        seen.begin(), seen.end(), [&](const Seen& s) { return s.command == command; }));
  }

  // What `plugin:path|join` answers for "a" and "b" in the engine's profile.
  static std::string a_b() {
    return Engine::kProfile == platform::Profile::windows ? "a\\b" : "a/b";
  }

  // The frontend servers the engine loads pages from: plain http, and https where the engine
  // accepts the test's certificate.
  std::vector<PageServer*> frontends() {
    std::vector<PageServer*> out = {&server};
    if constexpr (Engine::kHttpsPages) {
      if (!secure) secure = std::make_unique<PageServer>(PageServer::Transport::https);
      EXPECT_TRUE(secure->failure().empty()) << secure->failure();
      out.push_back(secure.get());
    }
    return out;
  }

  Engine engine;
  std::vector<Seen> seen;
  // The shell's schemes under https (https://ipc.localhost) instead of http.
  bool https_scheme = false;
  std::unique_ptr<PageServer> secure;
};

TYPED_TEST_SUITE_P(BridgeContractTest);

// Awaits each call before the next, so a fallback takes over exactly once. Starts when told.
inline constexpr std::string_view kSequentialCalls = R"js(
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
  report({ internals: typeof I, invoke: typeof (I && I.invoke), ipc: typeof window.ipc,
           post: typeof (window.ipc && window.ipc.postMessage) });
)js";

// The application's page finds the bridge's globals, and its calls are granted or refused the
// same over the custom scheme and over the message fallback its content policy forces.
TYPED_TEST_P(BridgeContractTest, LocalPageCallsGrantedCommandsAndGetsRefusalsOnEitherPath) {
  const json expected = json::array({json::array({"ok", this->a_b()}),
                                     {"error", "Command plugin:window|set_size not allowed by ACL"},
                                     {"error", "plugin tray not found"},
                                     {"error", "Command hello not found"}});
  struct Case {
    bool blocked;
    bool https_scheme;
  };
  std::vector<Case> cases = {{false, false}, {true, false}};
  // Where the windows profile serves its schemes under https (https://ipc.localhost).
  if constexpr (TypeParam::kProfile == platform::Profile::windows) cases.push_back({false, true});
  for (PageServer* frontend : this->frontends()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(
          frontend->origin() +
          (c.blocked ? ", custom scheme blocked by the page's policy" : ", custom scheme") +
          (c.https_scheme ? " under https" : ""));
      this->https_scheme = c.https_scheme;
      ASSERT_NO_FATAL_FAILURE(this->open_main_on(
          *frontend, page_of(html(kSequentialCalls), c.blocked ? kSchemeBlocked : Headers{})));
      auto ready = frontend->next_report();
      ASSERT_TRUE(ready.has_value()) << "the page did not report";
      EXPECT_EQ(json::parse(*ready, nullptr, false), json({{"internals", "object"},
                                                           {"invoke", "function"},
                                                           {"ipc", "object"},
                                                           {"post", "function"}}));
      platform::WebView* webview = this->main_webview();
      ASSERT_NE(webview, nullptr);
      this->engine.watch_console(*this->backend);
      const std::size_t warnings_before = this->engine.console_count(kFallbackWarning);
      std::size_t requests_before = 0;
      if constexpr (TypeParam::kSeesPreflights) {
        requests_before = this->engine.scheme_requests().size();
      }
      webview->evaluate_script("go()");

      const json found = this->next_report_json(*frontend);
      EXPECT_EQ(found["settled"], expected) << found.dump();
      // The scheme is tried once; every later call goes straight to the message channel.
      EXPECT_EQ(found["violations"], c.blocked ? 1 : 0);
      const Seen* join = this->last_seen("join");
      ASSERT_NE(join, nullptr);
      EXPECT_EQ(join->over_scheme, !c.blocked);
      if (c.blocked) {
        EXPECT_TRUE(spin_until(
            [&] { return this->engine.console_count(kFallbackWarning) > warnings_before; }, 5s));
      }
      EXPECT_EQ(this->engine.console_count(kFallbackWarning) - warnings_before,
                c.blocked ? 1u : 0u);

      // Chromium asks before the invoke's own headers cross from the page's origin to the
      // scheme's (a CORS preflight, which the core answers); WebKit never preflights a request
      // to a custom scheme, so on it the core's answer to one is never put to the test.
      if constexpr (TypeParam::kSeesPreflights) {
        const auto& requests = this->engine.scheme_requests();
        bool preflighted = false;
        for (std::size_t i = requests_before; i < requests.size(); ++i) {
          if (requests[i].method != "OPTIONS") continue;
          preflighted = true;
          EXPECT_TRUE(requests[i].uri.starts_with(c.https_scheme ? "https://ipc.localhost/"
                                                                 : "http://ipc.localhost/"))
              << requests[i].uri;
          EXPECT_EQ(header(requests[i].headers, "Access-Control-Request-Method"), "POST");
          EXPECT_EQ(header(requests[i].headers, "Access-Control-Request-Headers"),
                    "content-type,orvek-callback,orvek-error,orvek-invoke-key");
          EXPECT_EQ(header(requests[i].headers, "Origin"), frontend->origin());
        }
        EXPECT_EQ(preflighted, !c.blocked);
      }
    }
  }
}

// The page under test cannot learn the key, so it forges one; a later genuine call on the same
// path must overtake the forged one, which is never answered.
TYPED_TEST_P(BridgeContractTest, WrongInvokeKeyIsLeftUnansweredWhileLaterCallsResolve) {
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
  const std::string sep = TypeParam::kProfile == platform::Profile::windows ? "\\" : "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FdCapture errors(STDERR_FILENO);
    ASSERT_NO_FATAL_FAILURE(this->open_main(html("const forged = " + std::string(c.forged) + R"js(;
          const later = I.invoke('plugin:path|join', { paths: ['a', 'b'] })
            .then((first) => I.invoke('plugin:path|join', { paths: [first, 'c'] }));
          Promise.race([forged, later]).then((winner) => report({ winner }));
        )js"),
                                            c.blocked ? kSchemeBlocked : Headers{}));
    const json found = this->next_report_json();
    EXPECT_EQ(found["winner"], "a" + sep + "b" + sep + "c");
    EXPECT_TRUE(spin_until([&] { return errors.count(bridge::kBadInvokeKeyLine) >= 1; }, 5s));
    EXPECT_EQ(errors.count(bridge::kBadInvokeKeyLine), 1u);
    EXPECT_EQ(errors.count(this->key), 0u);
    EXPECT_EQ(errors.count("00000000000000000000"), 0u);
    // Only the genuine calls reached the group.
    EXPECT_EQ(this->count_seen("join"), 2u);
  }
}

// A channel's small messages are evaluated in the page; a large one is parked and fetched by
// the page over the endpoint (through a preflight, where the engine sends one).
TYPED_TEST_P(BridgeContractTest, ChannelDeliversSmallMessagesDirectlyAndLargeOnesThroughFetch) {
  ASSERT_NO_FATAL_FAILURE(this->open_main(html(R"js(
    const got = [];
    const callback = I.transformCallback((value) => {
      got.push(value);
      if (got.length === 2) report({ got: got.map((v) => (v.length > 100 ? v.length : v)) });
    });
    // Any granted call shows the test which web view this page lives in.
    I.invoke('plugin:path|join', { paths: ['x'] }).then(() => report({ callback }));
  )js")));
  const json ready = this->next_report_json();
  ASSERT_TRUE(ready["callback"].is_number_unsigned()) << ready;
  const Seen* join = this->last_seen("join");
  ASSERT_NE(join, nullptr);

  auto channel = bridge::Channel::unnumbered(join->webview, ready["callback"].get<std::uint32_t>());
  // A JSON string of exactly the size that is parked instead of evaluated.
  const std::string large = "\"" + std::string(bridge::kDirectJsonLimit - 2, 'x') + "\"";
  ASSERT_EQ(large.size(), 8192u);
  ASSERT_TRUE(channel.send_json("\"small\"").ok());
  ASSERT_TRUE(channel.send_json(large).ok());

  const json found = this->next_report_json();
  // A parked message may reach the page after later direct ones: order is not asserted.
  ASSERT_TRUE(found["got"].is_array()) << found;
  EXPECT_EQ(found["got"].size(), 2u);
  EXPECT_TRUE(std::find(found["got"].begin(), found["got"].end(), "small") != found["got"].end())
      << found;
  EXPECT_TRUE(std::find(found["got"].begin(), found["got"].end(), 8190) != found["got"].end())
      << found;
  // Only the large one was parked and fetched, over the custom scheme.
  EXPECT_EQ(this->count_seen("fetch"), 1u);
  const Seen* fetch = this->last_seen("fetch");
  ASSERT_NE(fetch, nullptr);
  EXPECT_TRUE(fetch->over_scheme);
}

// The access check by origin: the engine names the foreign page in the Origin header on the
// endpoint, and its document on the fallback; either way it is refused.
TYPED_TEST_P(BridgeContractTest, PageOfAnotherOriginIsRefusedEveryCommandButChannelFetch) {
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "custom scheme blocked by the page's policy" : "custom scheme");
    // Same scheme and host as the frontend address, another port.
    PageServer other;
    ASSERT_TRUE(other.failure().empty()) << other.failure();
    other.page("/", page_of(html(R"js(
      const calls = ['plugin:path|join', 'hello', 'plugin:__ORVEK_CHANNEL__|fetch'];
      Promise.allSettled(calls.map((cmd) => I.invoke(cmd, { paths: ['a', 'b'] })))
        .then((settled) => report(settled.map((s) => [s.status, s.value ?? s.reason])));
    )js"),
                            blocked ? kSchemeBlocked : Headers{}));
    ASSERT_NO_FATAL_FAILURE(this->open_main(html("report('local').then(() => location.replace(" +
                                                 json(other.url("/")).dump() + "));")));
    ASSERT_EQ(this->server.next_report(), "local");
    EXPECT_EQ(this->next_report_json(other), json::parse(R"([
      ["rejected", "Command plugin:path|join not allowed by ACL"],
      ["rejected", "Command hello not allowed by ACL"],
      ["rejected", "missing channel id header"]])"));
    EXPECT_EQ(this->last_seen("join"), nullptr);
  }
}

// A page of another origin on the message fallback, whose own navigation is redirected to the
// frontend origin and held there: until the frontend's answer arrives, the foreign document is
// still the one posting, and stays refused; the frontend's page, once committed, is granted.
TYPED_TEST_P(BridgeContractTest,
             ForeignPageOnTheFallbackStaysRefusedWhileItsNavigationLandsOnTheApp) {
  const json refused = json::parse(R"([
    ["rejected", "Command plugin:path|join not allowed by ACL"],
    ["rejected", "Command plugin:path|join not allowed by ACL"],
    ["rejected", "Command plugin:path|join not allowed by ACL"]])");
  // A document with a navigation under way may not start requests of its own, so the foreign
  // page hands its outcomes to the test as the value of a call the test makes.
  constexpr std::string_view kOutcomes = R"js(
    return (await Promise.allSettled(window.calls)).map((s) => [s.status, s.value ?? s.reason]);
  )js";
  for (bool redirected : {true, false}) {
    SCOPED_TRACE(redirected ? "navigation redirected to the frontend origin" : "no navigation");
    PageServer other;
    ASSERT_TRUE(other.failure().empty()) << other.failure();
    // The calls are posted in the same task that starts the navigation, so they are under way
    // whatever the engine lets the test's own scripts do meanwhile.
    other.page("/", page_of(html(R"js(
      const join = () => I.invoke('plugin:path|join', { paths: ['a', 'b'] });
      window.go = (to) => {
        if (to) location.href = to;
        window.calls = [join(), join(), join()];
      };
      report('foreign');
    )js"),
                            kSchemeBlocked));
    other.page("/bounce", redirect(this->server.url("/held")));
    this->server.hold("/held");
    // Where the redirect ends: the application's own page, on the fallback too.
    this->server.page("/held", page_of(html(R"js(
      I.invoke('plugin:path|join', { paths: ['a', 'b'] })
        .then((value) => report(['ok', value]), (e) => report(['error', e]));
    )js"),
                                       kSchemeBlocked));
    ASSERT_NO_FATAL_FAILURE(this->open_main(html("report('local').then(() => location.replace(" +
                                                 json(other.url("/")).dump() + "));")));
    ASSERT_EQ(this->server.next_report(), "local");
    ASSERT_EQ(other.next_report(), "foreign");
    platform::WebView* webview = this->main_webview();
    ASSERT_NE(webview, nullptr);
    if (!redirected) {
      webview->evaluate_script("go()");
      EXPECT_EQ(this->run_in_page(kOutcomes), refused);
      EXPECT_EQ(this->last_seen("join"), nullptr);
      this->close_main();
      continue;
    }
    std::size_t posted_before = 0;
    if constexpr (TypeParam::kScriptsWaitForCommit) {
      posted_before = this->engine.message_documents().size();
    }
    webview->evaluate_script("go('/bounce')");
    ASSERT_TRUE(spin_until([&] { return this->server.requested("/held"); }));
    // WebKitGTK's address is the active one, which already names the redirect's target while
    // the foreign document still runs; Chromium's backend names the committed document, as
    // WebView2's Source does. Neither decides where a message came from.
    EXPECT_EQ(webview->url(),
              TypeParam::kAddressFollowsRedirect ? this->server.url("/held") : other.url("/"));
    if constexpr (TypeParam::kScriptsWaitForCommit) {
      // Chromium holds every script for the tab until the navigation under way commits (as
      // WebView2 runs ExecuteScript in the new document): the refusals cannot reach the
      // foreign document, nor can the test ask it. What the shell judged shows in the address
      // each message was attributed to.
      ASSERT_TRUE(
          spin_until([&] { return this->engine.message_documents().size() >= posted_before + 3; }));
      const auto& documents = this->engine.message_documents();
      for (std::size_t i = posted_before; i < posted_before + 3; ++i) {
        EXPECT_EQ(documents[i], other.url("/"));
      }
    } else {
      EXPECT_EQ(this->run_in_page(kOutcomes), refused);
    }
    EXPECT_EQ(this->last_seen("join"), nullptr);

    this->server.release_held();
    EXPECT_EQ(this->next_report_json(), json::array({"ok", this->a_b()}));
    const Seen* join = this->last_seen("join");
    ASSERT_NE(join, nullptr);
    EXPECT_FALSE(join->over_scheme);
    EXPECT_EQ(webview->url(), this->server.url("/held"));
    this->close_main();
  }
}

// Events go out through the web view's evaluation: the listener gets the event with its id and
// the payload's members sorted, and a hostile payload arrives as data, whichever path carried
// the emit.
TYPED_TEST_P(BridgeContractTest, ListenAndEmitRoundTripWithSortedPayloadOnEitherPath) {
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "custom scheme blocked by the page's policy" : "custom scheme");
    ASSERT_NO_FATAL_FAILURE(this->open_main(html(R"js(
      window.pwned = 0;
      (async () => {
        const hostile = "<\/script><script>window.pwned = 1<\/script>'); window.pwned = 2; ('\"\\" +
                        "\u2028\u2029";
        const id = await listen('saved', { kind: 'Any' }, (e) => {
          report({ text: JSON.stringify(e), id, sameText: e.payload.text === hostile });
        });
        await I.invoke('plugin:event|emit', { event: 'saved', payload: { b: 1, a: 2, text: hostile } });
        // A lone surrogate is not JSON the bridge can carry: refused, not delivered mangled.
        // A message holding one cannot be read at all, so not answered either: the page is
        // told in its console, and the call stays pending.
        const consoleError = console.error;
        const logged = new Promise((resolve) => {
          console.error = (...args) => {
            resolve('pending: ' + String(args[0]).slice(0, 11));
            consoleError.apply(console, args);
          };
        });
        const lone = await Promise.race([
          I.invoke('plugin:event|emit', { event: 'saved', payload: { text: '\ud800' } })
            .then(() => 'delivered', () => 'refused'),
          logged]);
        await I.invoke('plugin:event|emit', { event: 'done' });
        report({ lone, pwned: window.pwned });
      })();
    )js"),
                                            blocked ? kSchemeBlocked : Headers{}));
    const json first = this->next_report_json();
    const json event = json::parse(first.value("text", "null"), nullptr, false);
    ASSERT_TRUE(event.is_object()) << first.dump();
    EXPECT_EQ(event["event"], "saved");
    EXPECT_EQ(event["id"], first["id"]);
    EXPECT_EQ(first["sameText"], true);
    // Members arrive sorted whatever order the page wrote them in.
    const std::string text = first.value("text", "");
    EXPECT_NE(text.find(R"("payload":{"a":2,"b":1,"text":)"), std::string::npos) << text;

    const json last = this->next_report_json();
    EXPECT_EQ(last["pwned"], 0);
    EXPECT_EQ(last["lone"], blocked ? "pending: parse error" : "refused");
  }
}

REGISTER_TYPED_TEST_SUITE_P(BridgeContractTest,
                            LocalPageCallsGrantedCommandsAndGetsRefusalsOnEitherPath,
                            WrongInvokeKeyIsLeftUnansweredWhileLaterCallsResolve,
                            ChannelDeliversSmallMessagesDirectlyAndLargeOnesThroughFetch,
                            PageOfAnotherOriginIsRefusedEveryCommandButChannelFetch,
                            ForeignPageOnTheFallbackStaysRefusedWhileItsNavigationLandsOnTheApp,
                            ListenAndEmitRoundTripWithSortedPayloadOnEitherPath);

}  // namespace ovu::engine_test::contract
