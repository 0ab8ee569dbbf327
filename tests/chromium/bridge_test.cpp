// The windows profile's page contract in Chromium: the real shell opens `main` in a headless
// Chromium tab on a page served on loopback, and the page's invocations travel through the
// engine's own fetch (with its CORS rules) and message channel to the real bridge.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "bridge/channel.hpp"
#include "bridge/command_kinds.hpp"
#include "commands/path/path_group.hpp"
#include "tests/chromium/chromium_backend.hpp"
#include "tests/chromium/https_server.hpp"
#include "tests/engine/harness.hpp"

namespace ovu::engine_test {
namespace {

using nlohmann::json;

struct Seen {
  std::string command;
  std::shared_ptr<bridge::WebViewRef> webview;
  bool over_scheme = false;
};

// The same group with every command recorded on its way in; only requests over the custom
// scheme carry the callback as a header.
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

constexpr const char* kChromium = "/usr/bin/chromium";

constexpr std::string_view kFallbackWarning =
    "IPC custom protocol failed, Orvek will now use the postMessage interface instead";

// The value of the header `name` (any case), empty when absent.
std::string header(const platform::HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return g_ascii_tolower(a) == g_ascii_tolower(b);
        })) {
      return v;
    }
  }
  return {};
}

std::string html(std::string_view script) {
  return "<!doctype html><html><body><script>" + std::string(kReportScript) +
         "const I = window.__ORVEK_INTERNALS__;\n"
         "function listen(event, target, fn) {\n"
         "  return I.invoke('plugin:event|listen', { event, target, handler: "
         "I.transformCallback(fn) });\n"
         "}\n" +
         std::string(script) + "</script></body></html>";
}

// A content policy that keeps the page from connecting to the custom scheme.
const std::vector<std::pair<std::string, std::string>> kSchemeBlocked = {
    {"Content-Security-Policy", "connect-src 'self'"}};

// The shell with the windows profile on Chromium tabs, over the GTK backend's windows.
class ChromiumShellTest : public ShellEngineTest {
 protected:
  void SetUp() override {
    // scripts/test installs it; a machine whose packages are managed by hand may lack it.
    if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << kChromium << " is not installed";
    ShellEngineTest::SetUp();
    if (HasFatalFailure()) return;
    auto made = chromium_test::ChromiumBackend::create(
        std::move(backend), {kChromium, {"--ignore-certificate-errors"}});
    ASSERT_TRUE(made.ok()) << made.error();
    chromium = made->get();
    backend = std::move(made.value());
  }
  void TearDown() override {
    if (chromium != nullptr) {
      for (const auto& failure : chromium->failures()) ADD_FAILURE() << failure;
    }
    ShellEngineTest::TearDown();
  }

  // Serves `page` at "/" of `frontend` and starts the shell, which opens `main` there.
  template <class Server>
  void open_main_on(Server& frontend, Page page) {
    close_main();
    frontend.page("/", std::move(page));
    context = std::make_unique<AppContext>(build_app_context(frontend.url("/")));
    ASSERT_FALSE(context->config.windows.empty());
    context->config.windows.front().data_directory = data_folder;
    context->config.windows.front().use_https_scheme = https_scheme;
    shell = std::make_unique<Shell>(*backend, *context, key);
    seen.clear();
    auto& registry = shell->bridge().registry();
    registry.add(recording(commands::path_group(backend->profile()), seen));
    registry.add(recording(bridge::channel_group(), seen));
    auto started = shell->setup();
    ASSERT_TRUE(started.ok()) << started.error();
  }
  void open_main(std::string page, std::vector<std::pair<std::string, std::string>> headers = {}) {
    open_main_on(server, Page{std::move(page), "text/html; charset=utf-8", std::move(headers)});
  }

  template <class Server>
  json report_of(Server& from) {
    auto report = from.next_report();
    EXPECT_TRUE(report.has_value()) << "the page did not report";
    if (!report) return nullptr;
    return json::parse(*report, nullptr, false);
  }

  platform::WebView* main_webview() {
    platform::Window* window = backend->find_window("main");
    if (window == nullptr || window->webviews().empty()) return nullptr;
    return window->webviews().front();
  }

  // Runs `body` as the body of an async function in the document `main` shows now and answers
  // the JSON of its result, null when it failed or did not finish in time.
  json run_in_page(std::string_view body) {
    platform::WebView* webview = main_webview();
    if (webview == nullptr) return nullptr;
    auto outcome = std::make_shared<std::optional<json>>();
    chromium->evaluate(*webview, "(async () => {" + std::string(body) + "})()",
                       [outcome](const json& value, const std::string& failure) {
                         EXPECT_EQ(failure, "");
                         *outcome = value;
                       });
    EXPECT_TRUE(spin_until([&] { return outcome->has_value(); })) << "the page did not answer";
    return outcome->value_or(nullptr);
  }

  const Seen* last_seen(std::string_view command) const {
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
      if (it->command == command) return &*it;
    }
    return nullptr;
  }

  chromium_test::ChromiumBackend* chromium = nullptr;
  std::vector<Seen> seen;
  // The shell's schemes under https (https://ipc.localhost) instead of http.
  bool https_scheme = false;
};

// Awaits each call before the next, so a fallback takes over exactly once. Starts when told.
constexpr std::string_view kSequentialCalls = R"js(
  const calls = [
    ['plugin:path|join', { paths: ['a', 'b'] }],
    ['plugin:window|set_size', { value: { Logical: { width: 10, height: 10 } } }],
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
        settled.push(['error', String(e)]);
      }
    }
    report({ settled, violations });
  };
  report({ internals: typeof I, invoke: typeof (I && I.invoke), ipc: typeof window.ipc,
           post: typeof (window.ipc && window.ipc.postMessage) });
)js";

TEST_F(ChromiumShellTest, PageCallsCommandsOverTheEndpointAndOverTheFallback) {
  const json expected = json::parse(R"([
    ["ok", "a\\b"],
    ["error", "Command plugin:window|set_size not allowed by ACL"],
    ["error", "Command hello not found"]])");
  // The application's pages over https with a certificate Chromium is told to accept, and
  // over plain http; both reach the endpoint at http://ipc.localhost, and an https page the one
  // at https://ipc.localhost when the window serves its schemes under https.
  HttpsPageServer secure;
  ASSERT_TRUE(secure.failure().empty()) << secure.failure();
  struct Case {
    bool https;
    bool blocked;
    bool https_scheme;
  };
  for (const auto& [https, blocked, secure_scheme] :
       {Case{false, false, false}, Case{false, true, false}, Case{true, false, false},
        Case{true, true, false}, Case{true, false, true}}) {
    SCOPED_TRACE(std::string(https ? "https" : "http") +
                 (blocked ? ", custom scheme blocked by the page's policy" : ", custom scheme") +
                 (secure_scheme ? " at https://ipc.localhost" : ""));
    https_scheme = secure_scheme;
    Page page{html(kSequentialCalls), "text/html; charset=utf-8",
              blocked ? kSchemeBlocked : decltype(kSchemeBlocked){}};
    if (https) {
      ASSERT_NO_FATAL_FAILURE(open_main_on(secure, page));
    } else {
      ASSERT_NO_FATAL_FAILURE(open_main_on(server, page));
    }
    auto next = [&] { return https ? report_of(secure) : report_of(server); };
    EXPECT_EQ(next(), json({{"internals", "object"},
                            {"invoke", "function"},
                            {"ipc", "object"},
                            {"post", "function"}}));
    platform::WebView* webview = main_webview();
    ASSERT_NE(webview, nullptr);
    const std::size_t requests_before = chromium->scheme_requests().size();
    const std::size_t console_before = chromium->console().size();
    webview->evaluate_script("go()");
    const json found = next();
    EXPECT_EQ(found["settled"], expected) << found.dump();
    EXPECT_EQ(found["violations"], blocked ? 1 : 0);
    const Seen* join = last_seen("join");
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->over_scheme, !blocked);
    // Chromium asks before sending the invoke's own headers across origins; the core's answer
    // to that preflight let the call through. Over the fallback the scheme is not asked at all.
    bool preflighted = false;
    for (std::size_t i = requests_before; i < chromium->scheme_requests().size(); ++i) {
      const auto& request = chromium->scheme_requests()[i];
      if (request.method != "OPTIONS") continue;
      preflighted = true;
      EXPECT_TRUE(request.uri.starts_with(secure_scheme ? "https://ipc.localhost/"
                                                        : "http://ipc.localhost/"))
          << request.uri;
      EXPECT_EQ(header(request.headers, "Access-Control-Request-Method"), "POST");
      EXPECT_EQ(header(request.headers, "Access-Control-Request-Headers"),
                "content-type,orvek-callback,orvek-error,orvek-invoke-key");
      EXPECT_EQ(header(request.headers, "Origin"), https ? secure.origin() : server.origin());
    }
    EXPECT_EQ(preflighted, !blocked);
    const std::size_t warnings = std::count_if(
        chromium->console().begin() + static_cast<std::ptrdiff_t>(console_before),
        chromium->console().end(),
        [](const std::string& line) { return line.find(kFallbackWarning) != std::string::npos; });
    EXPECT_EQ(warnings, blocked ? 1u : 0u);
  }
}

// The access check by origin: Chromium names the foreign page in the Origin header on the
// endpoint and the binding names its document on the fallback; either way it is refused.
TEST_F(ChromiumShellTest, PageOfAnotherOriginIsRefusedOnEitherPath) {
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "custom scheme blocked by the page's policy" : "custom scheme");
    // Same scheme and host as the frontend address, another port.
    PageServer other;
    ASSERT_TRUE(other.failure().empty()) << other.failure();
    other.page("/", Page{html(R"js(
      const calls = ['plugin:path|join', 'hello'];
      Promise.allSettled(calls.map((cmd) => I.invoke(cmd, { paths: ['a', 'b'] })))
        .then((settled) => report(settled.map((s) => [s.status, String(s.value ?? s.reason)])));
    )js"),
                         "text/html; charset=utf-8",
                         blocked ? kSchemeBlocked : decltype(kSchemeBlocked){}});
    ASSERT_NO_FATAL_FAILURE(open_main(html("report('local').then(() => location.replace(" +
                                           json(other.url("/")).dump() + "));")));
    ASSERT_EQ(server.next_report(), "local");
    EXPECT_EQ(next_report_json(other), json::parse(R"([
      ["rejected", "Command plugin:path|join not allowed by ACL"],
      ["rejected", "Command hello not allowed by ACL"]])"));
    EXPECT_EQ(last_seen("join"), nullptr);
  }
}

// Events go out through the web view's evaluation; a hostile payload arrives as data, whichever
// path carried the emit.
TEST_F(ChromiumShellTest, ListenAndEmitRoundTripOnEitherPath) {
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "custom scheme blocked by the page's policy" : "custom scheme");
    ASSERT_NO_FATAL_FAILURE(open_main(html(R"js(
      window.pwned = 0;
      (async () => {
        const hostile = "<\/script><script>window.pwned = 1<\/script>'); window.pwned = 2; ('\"\\" +
                        "\u2028\u2029";
        const id = await listen('saved', { kind: 'Any' }, (e) => {
          report({ event: e.event, same: e.id === id, text: e.payload.text === hostile,
                   pwned: window.pwned });
        });
        await I.invoke('plugin:event|emit', { event: 'saved', payload: { text: hostile } });
      })();
    )js"),
                                      blocked ? kSchemeBlocked : decltype(kSchemeBlocked){}));
    EXPECT_EQ(next_report_json(),
              json({{"event", "saved"}, {"same", true}, {"text", true}, {"pwned", 0}}));
  }
}

// A channel's small messages are evaluated in the page; a large one is parked and fetched by
// the page over the endpoint, through Chromium's preflight.
TEST_F(ChromiumShellTest, ChannelDeliversSmallMessagesDirectlyAndLargeOnesThroughFetch) {
  ASSERT_NO_FATAL_FAILURE(open_main(html(R"js(
    const got = [];
    const callback = I.transformCallback((value) => {
      got.push(value);
      if (got.length === 2) report({ got: got.map((v) => (v.length > 100 ? v.length : v)) });
    });
    I.invoke('plugin:path|join', { paths: ['x'] }).then(() => report({ callback }));
  )js")));
  const json ready = next_report_json();
  ASSERT_TRUE(ready["callback"].is_number_unsigned()) << ready;
  const Seen* join = last_seen("join");
  ASSERT_NE(join, nullptr);
  auto channel = bridge::Channel::unnumbered(join->webview, ready["callback"].get<std::uint32_t>());
  const std::string large = "\"" + std::string(bridge::kDirectJsonLimit - 2, 'x') + "\"";
  ASSERT_TRUE(channel.send_json("\"small\"").ok());
  ASSERT_TRUE(channel.send_json(large).ok());
  const json found = next_report_json();
  ASSERT_TRUE(found["got"].is_array()) << found;
  EXPECT_EQ(found["got"].size(), 2u);
  EXPECT_TRUE(std::find(found["got"].begin(), found["got"].end(), "small") != found["got"].end())
      << found;
  EXPECT_TRUE(std::find(found["got"].begin(), found["got"].end(), bridge::kDirectJsonLimit - 2) !=
              found["got"].end())
      << found;
  const Seen* fetch = last_seen("fetch");
  ASSERT_NE(fetch, nullptr);
  EXPECT_TRUE(fetch->over_scheme);
}

// A page of another origin on the fallback starts a navigation that is redirected to the
// frontend origin and held there, and posts while it is under way: its messages are still its
// own and stay refused, and the frontend's page, once committed, is granted.
TEST_F(ChromiumShellTest, ForeignPageOnTheFallbackStaysRefusedWhileItsNavigationLandsOnTheApp) {
  PageServer other;
  ASSERT_TRUE(other.failure().empty()) << other.failure();
  other.page("/", Page{html(R"js(
    window.go = () => {
      location.href = '/bounce';
      for (let i = 0; i < 2; i++) I.invoke('plugin:path|join', { paths: ['a', 'b'] });
    };
    report('foreign');
  )js"),
                       "text/html; charset=utf-8", kSchemeBlocked});
  other.page("/bounce", redirect(server.url("/held")));
  server.hold("/held");
  server.page("/held", Page{html(R"js(
    I.invoke('plugin:path|join', { paths: ['a', 'b'] })
      .then((value) => report(['ok', value]), (e) => report(['error', String(e)]));
  )js"),
                            "text/html; charset=utf-8", kSchemeBlocked});
  ASSERT_NO_FATAL_FAILURE(open_main(
      html("report('local').then(() => location.replace(" + json(other.url("/")).dump() + "));")));
  ASSERT_EQ(server.next_report(), "local");
  ASSERT_EQ(other.next_report(), "foreign");
  const std::size_t before = chromium->message_documents().size();

  main_webview()->evaluate_script("go()");
  ASSERT_TRUE(spin_until([&] {
    return server.requested("/held") && chromium->message_documents().size() >= before + 2;
  }));
  EXPECT_EQ(chromium->message_documents()[before], other.url("/"));
  EXPECT_EQ(chromium->message_documents()[before + 1], other.url("/"));
  EXPECT_EQ(last_seen("join"), nullptr);

  server.release_held();
  EXPECT_EQ(next_report_json(), json::parse(R"(["ok", "a\\b"])"));
  const Seen* join = last_seen("join");
  ASSERT_NE(join, nullptr);
  EXPECT_FALSE(join->over_scheme);
  EXPECT_EQ(main_webview()->url(), server.url("/held"));
}

// Scripts the shell aims at a document never run in its successor: one sent while a navigation
// is under way (Chromium holds it until the commit) is dropped with the document it was meant
// for, and the next document runs the next script.
TEST_F(ChromiumShellTest, ScriptSentDuringANavigationDoesNotRunInTheNextDocument) {
  server.page("/held", Page{html("window.mark = 'next'; report('next');"), "text/html", {}});
  server.hold("/held");
  ASSERT_NO_FATAL_FAILURE(open_main(html("report('first');")));
  ASSERT_EQ(server.next_report(), "first");
  platform::WebView* webview = main_webview();
  ASSERT_NE(webview, nullptr);
  webview->evaluate_script("location.href = '/held'");
  ASSERT_TRUE(spin_until([&] { return server.requested("/held"); }));
  // Needs nothing of the page's own script, which may not have run yet where it lands.
  webview->evaluate_script("fetch('/report', { method: 'POST', body: 'stale' })");
  server.release_held();
  ASSERT_EQ(server.next_report(), "next");
  webview->evaluate_script("report('fresh ' + window.mark)");
  EXPECT_EQ(server.next_report(), "fresh next");
}
// Bodies as Chromium hands them over: every byte of a raw body, and a JSON body of megabytes,
// reach the scheme's handler whole.
TEST_F(ChromiumShellTest, RequestBodiesReachTheHandlerWhole) {
  ASSERT_NO_FATAL_FAILURE(open_main(html(R"js(
    window.go = async () => {
      const bytes = new Uint8Array(256 * 4);
      for (let i = 0; i < bytes.length; i++) bytes[i] = i % 256;
      const raw = await I.invoke('plugin:path|join', bytes).then(() => 'ok', (e) => String(e));
      const long = 'x'.repeat(3 * 1024 * 1024);
      const joined = await I.invoke('plugin:path|join', { paths: [long, 'y'] });
      report({ raw: typeof raw, joined: joined.length, tail: joined.slice(-2) });
    };
    report('ready');
  )js")));
  ASSERT_EQ(server.next_report(), "ready");
  main_webview()->evaluate_script("go()");
  const json found = next_report_json();
  EXPECT_EQ(found["joined"], 3 * 1024 * 1024 + 2) << found;
  EXPECT_EQ(found["tail"], "\\y") << found;
  platform::Bytes expected(256 * 4);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint8_t>(i);
  bool raw_seen = false;
  for (const auto& request : chromium->scheme_requests()) {
    if (request.method == "POST" && request.body.size() == expected.size()) {
      raw_seen = true;
      EXPECT_EQ(request.body, expected);
      EXPECT_EQ(header(request.headers, "Content-Type"), "application/octet-stream");
    }
  }
  EXPECT_TRUE(raw_seen);
}

// The application's own content, served by the content scheme at http://orvek.localhost under
// the configured policy: its script runs, and reaches the endpoint where the policy lets it
// connect there, the fallback where it does not.
TEST_F(ChromiumShellTest, ContentFromTheContentSchemeRunsUnderItsPolicy) {
  for (bool endpoint_allowed : {true, false}) {
    SCOPED_TRACE(endpoint_allowed ? "policy allows the endpoint" : "policy blocks the endpoint");
    close_main();
    context = std::make_unique<AppContext>(build_app_context(server.url("/")));
    ASSERT_FALSE(context->config.windows.empty());
    context->config.windows.front().data_directory = data_folder;
    context->config.windows.front().url = WindowUrl{WindowUrl::Kind::app, "index.html"};
    context->config.security.content_security_policy =
        "default-src 'self'; connect-src 'self' " + server.origin() +
        (endpoint_allowed ? " http://ipc.localhost" : "");
    context->assets.files["index.html"] =
        "<!doctype html><html><body><script src=\"app.js\"></script></body></html>";
    // The outcome stays in the page: a page served through the engine's interception has no
    // network address, and Chromium keeps it from fetching from the loopback server.
    context->assets.files["app.js"] =
        "window.outcome = window.__ORVEK_INTERNALS__.invoke('plugin:path|join', "
        "{ paths: ['a', 'b'] })\n"
        "  .then((v) => ({ origin: location.origin, ok: v }), (e) => ({ error: String(e) }));\n";
    shell = std::make_unique<Shell>(*backend, *context, key);
    seen.clear();
    shell->bridge().registry().add(recording(commands::path_group(backend->profile()), seen));
    auto started = shell->setup();
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(spin_until([&] {
      return main_webview() != nullptr &&
             main_webview()->url() == "http://orvek.localhost/index.html";
    }));
    EXPECT_EQ(run_in_page(R"js(
      if (document.readyState !== 'complete') {
        await new Promise((loaded) => addEventListener('load', loaded));
      }
      return await window.outcome;
    )js"),
              json({{"origin", "http://orvek.localhost"}, {"ok", "a\\b"}}));
    const Seen* join = last_seen("join");
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->over_scheme, endpoint_allowed);
    ASSERT_FALSE(chromium->exchanges().empty());
    bool page_served = false;
    for (const auto& exchange : chromium->exchanges()) {
      if (exchange.request.uri != "http://orvek.localhost/index.html") continue;
      page_served = true;
      EXPECT_EQ(exchange.response.status, 200);
      EXPECT_NE(header(exchange.response.headers, "Content-Security-Policy"), "");
    }
    EXPECT_TRUE(page_served);
  }
}

}  // namespace
}  // namespace ovu::engine_test
