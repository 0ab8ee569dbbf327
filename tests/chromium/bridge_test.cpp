// The windows profile's page contract in Chromium: the real shell opens `main` in a headless
// Chromium tab on a page served on loopback, and the page's invocations travel through the
// engine's own fetch (with its CORS rules) and message channel to the real bridge. The contract
// both engines keep is in tests/engine/bridge_contract.hpp; here are also what only this
// engine's way of carrying it shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "commands/path/path_group.hpp"
#include "tests/chromium/chromium_backend.hpp"
#include "tests/chromium/chromium_engine.hpp"
#include "tests/engine/bridge_contract.hpp"
#include "tests/engine/harness.hpp"

namespace ovu::engine_test::contract {

INSTANTIATE_TYPED_TEST_SUITE_P(Chromium, BridgeContractTest, ChromiumEngine);

namespace {

// The shell with the windows profile on Chromium tabs, over the GTK backend's windows.
class ChromiumShellTest : public BridgeContractTest<ChromiumEngine> {
 protected:
  chromium_test::ChromiumBackend& chromium() { return *engine.chromium; }
};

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
  for (const auto& request : chromium().scheme_requests()) {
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
    ASSERT_NO_FATAL_FAILURE(make_shell(server, Page{}, [&](AppContext& app) {
      app.config.windows.front().url = WindowUrl{WindowUrl::Kind::app, "index.html"};
      app.config.security.content_security_policy =
          "default-src 'self'; connect-src 'self' " + server.origin() +
          (endpoint_allowed ? " http://ipc.localhost" : "");
      app.assets.files["index.html"] =
          "<!doctype html><html><body><script src=\"app.js\"></script></body></html>";
      // The outcome stays in the page: a page served through the engine's interception has no
      // network address, and Chromium keeps it from fetching from the loopback server.
      app.assets.files["app.js"] =
          "window.outcome = window.__ORVEK_INTERNALS__.invoke('plugin:path|join', "
          "{ paths: ['a', 'b'] })\n"
          "  .then((v) => ({ origin: location.origin, ok: v }), (e) => ({ error: String(e) }));\n";
    }));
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
    ASSERT_FALSE(chromium().exchanges().empty());
    bool page_served = false;
    for (const auto& exchange : chromium().exchanges()) {
      if (exchange.request.uri != "http://orvek.localhost/index.html") continue;
      page_served = true;
      EXPECT_EQ(exchange.response.status, 200);
      EXPECT_NE(header(exchange.response.headers, "Content-Security-Policy"), "");
    }
    EXPECT_TRUE(page_served);
  }
}

// Invocations the page starts without awaiting reach the commands in the order it made them.
// Chromium keeps a preflight's answer for a while, per address, unless told not to: a call to
// a command asked about before would go out at once, while an earlier call to a new command
// still waits for its preflight, and overtake it.
TEST_F(ChromiumShellTest, InvocationsReachTheCommandsInTheOrderThePageMadeThem) {
  ASSERT_NO_FATAL_FAILURE(open_main(html(R"js(
    window.go = async () => {
      const fresh = ['basename', 'dirname', 'extname', 'normalize', 'is_absolute', 'basename'];
      const sent = [];
      for (let i = 0; i < 12; i++) {
        // Every other call is to an address whose preflight has been answered already; a few
        // carry a large body, which takes longer to hand over.
        const cmd = 'plugin:path|' + (i % 2 ? 'join' : fresh[i / 2]);
        const path = i % 3 === 0 ? 'x'.repeat(1 << 20) : 'a.b';
        sent.push(I.invoke(cmd, { path, paths: [path] }).catch(String));
      }
      await Promise.all(sent);
      report('done');
    };
    I.invoke('plugin:path|join', { paths: ['warm'] }).then(() => report('ready'));
  )js")));
  ASSERT_EQ(server.next_report(), "ready");
  seen.clear();
  main_webview()->evaluate_script("go()");
  ASSERT_EQ(server.next_report(), "done");
  std::vector<std::string> order;
  for (const Seen& s : seen) order.push_back(s.command);
  EXPECT_EQ(order, (std::vector<std::string>{"basename", "join", "dirname", "join", "extname",
                                             "join", "normalize", "join", "is_absolute", "join",
                                             "basename", "join"}));
  for (const Seen& s : seen) EXPECT_TRUE(s.over_scheme) << s.command;
}

// Clearing a web view's browsing data leaves nothing a page stored: cookies, local storage and
// IndexedDB of every origin it showed, as WebView2's ClearBrowsingDataAll does.
TEST_F(ChromiumShellTest, ClearingBrowsingDataLeavesNothingAPageStored) {
  constexpr std::string_view kStore = R"js(
    window.store = () => new Promise((resolve, reject) => {
      document.cookie = 'kept=1; max-age=3600; path=/';
      localStorage.setItem('kept', '1');
      const open = indexedDB.open('kept', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('s');
      open.onerror = () => reject(open.error);
      open.onsuccess = () => {
        const tx = open.result.transaction('s', 'readwrite');
        tx.objectStore('s').put('1', 'k');
        tx.oncomplete = () => { open.result.close(); resolve(); };
      };
    });
    window.stored = () => new Promise((resolve) => {
      const found = { cookie: document.cookie, local: localStorage.getItem('kept') };
      indexedDB.databases().then((all) => {
        found.databases = all.map((d) => d.name);
        resolve(found);
      });
    });
    report('ready');
  )js";
  PageServer other;
  ASSERT_TRUE(other.failure().empty()) << other.failure();
  other.page("/", page_of(html(kStore)));
  ASSERT_NO_FATAL_FAILURE(open_main(html(kStore)));
  ASSERT_EQ(server.next_report(), "ready");
  const json full = {{"cookie", "kept=1"}, {"local", "1"}, {"databases", {"kept"}}};
  const json empty = {{"cookie", ""}, {"local", nullptr}, {"databases", json::array()}};
  EXPECT_EQ(run_in_page("await store(); return await stored();"), full);
  // A second origin the web view showed earlier.
  main_webview()->navigate(other.url("/"));
  ASSERT_EQ(other.next_report(), "ready");
  EXPECT_EQ(run_in_page("await store(); return await stored();"), full);

  std::optional<Status> cleared;
  main_webview()->clear_browsing_data([&](Status status) { cleared = std::move(status); });
  ASSERT_TRUE(spin_until([&] { return cleared.has_value(); }));
  EXPECT_TRUE(cleared->ok()) << cleared->error();
  main_webview()->navigate(other.url("/"));
  ASSERT_EQ(other.next_report(), "ready");
  EXPECT_EQ(run_in_page("return await stored();"), empty);
  main_webview()->navigate(server.url("/"));
  ASSERT_EQ(server.next_report(), "ready");
  EXPECT_EQ(run_in_page("return await stored();"), empty);
}

// A frame of another site is a target of its own in Chromium. It gets the channel, the page
// scripts and the interception as the tab does, and its messages carry its own address: the
// application's page is granted, the foreign frame inside it refused on either path.
TEST_F(ChromiumShellTest, FrameOfAnotherSiteCarriesItsOwnAddressOnEitherPath) {
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "custom scheme blocked by the frame's policy" : "custom scheme");
    // Another site: "localhost" rather than the frontend's 127.0.0.1, so another process.
    PageServer other;
    ASSERT_TRUE(other.failure().empty()) << other.failure();
    const std::string frame_origin = "http://localhost:" + other.origin().substr(17);
    const std::string frame_url = frame_origin + "/frame";
    other.page("/frame", page_of(html(R"js(
      report({ internals: typeof I, ipc: typeof window.ipc }).then(() =>
        Promise.allSettled(['plugin:path|join', 'hello'].map((cmd) =>
          I.invoke(cmd, { paths: ['a', 'b'] }))))
        .then((settled) => report(settled.map((s) => [s.status, s.value ?? s.reason])));
    )js"),
                                 blocked ? kSchemeBlocked : Headers{}));
    ASSERT_NO_FATAL_FAILURE(
        open_main(html("I.invoke('plugin:path|join', { paths: ['a', 'b'] })"
                       ".then((v) => report(v));"
                       "const f = document.createElement('iframe');"
                       "f.src = " +
                       json(frame_url).dump() +
                       ";"
                       "document.body.appendChild(f);")));
    EXPECT_EQ(server.next_report(), "a\\b");
    EXPECT_EQ(next_report_json(other), json({{"internals", "object"}, {"ipc", "object"}}));
    const std::size_t console_before = chromium().console().size();
    if (!blocked) {
      EXPECT_EQ(next_report_json(other), json::parse(R"([
        ["rejected", "Command plugin:path|join not allowed by ACL"],
        ["rejected", "Command hello not allowed by ACL"]])"));
      // The frame's requests were paused and answered by the shell, with its own origin.
      std::size_t from_frame = 0;
      for (const auto& request : chromium().scheme_requests()) {
        from_frame += request.method == "POST" && header(request.headers, "Origin") == frame_origin;
      }
      EXPECT_EQ(from_frame, 2u);
    } else {
      ASSERT_TRUE(spin_until([&] {
        const auto& documents = chromium().message_documents();
        return std::count(documents.begin(), documents.end(), frame_url) >= 2;
      }));
      // The shell answers a message by evaluating in its web view, which is the top document:
      // the frame's refusals land there, unknown to it, and the frame's calls stay pending.
      // The seam's message handler has no way to answer the frame that posted.
      EXPECT_TRUE(spin_until([&] {
        return std::count_if(
                   chromium().console().begin() + static_cast<std::ptrdiff_t>(console_before),
                   chromium().console().end(), [](const std::string& line) {
                     return line.find("Couldn't find callback id") != std::string::npos;
                   }) >= 2;
      }));
    }
    EXPECT_EQ(count_seen("join"), 1u);
  }
}

}  // namespace
}  // namespace ovu::engine_test::contract
