// The web view as a page meets it: the message channel and its window.ipc shim, init scripts,
// custom schemes with their replies, and requests for new windows.

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/engine/harness.hpp"

namespace ovu::engine_test {
namespace {

using platform::SchemeReply;
using platform::SchemeRequest;
using platform::SchemeResponse;

// Puts the report helper and the test's script into one inline script element, so `script` can
// call report() straight away. It runs while the body is being parsed, so document.body already
// exists. The text is not escaped: a closing script tag inside it would end the element early.
std::string html(std::string_view script) {
  return "<!doctype html><html><body><script>" + std::string(kReportScript) + std::string(script) +
         "</script></body></html>";
}

// Goes by the view's length, so zero bytes are kept and a literal's terminator is left out:
// bytes("hello") holds 5 bytes.
platform::Bytes bytes(std::string_view text) {
  return platform::Bytes(text.begin(), text.end());
}

// Names are compared without regard to case, as HTTP does, and the first match wins. The
// "<missing>" result keeps an absent header apart from one with an empty value. The name is copied
// into a string because g_ascii_strcasecmp needs a terminated one, which a view does not promise.
std::string header(const platform::HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (g_ascii_strcasecmp(n.c_str(), std::string(name).c_str()) == 0) return v;
  }
  return "<missing>";
}

using WebViewTest = EngineTest;

TEST_F(WebViewTest, PagesPostTextsThroughAFixedIpcObjectAfterTheInitScriptsRanInOrder) {
  // The page first tries to replace, delete and alter the channel, swallowing any exception, and
  // then records what is left. The three calls without a text come before the first real message,
  // so if one of them were delivered it would take messages[0] and fail the comparison.
  server.page("/", html(R"js(
    var d = Object.getOwnPropertyDescriptor(window, "ipc");
    var m = Object.getOwnPropertyDescriptor(window.ipc, "postMessage");
    var original = window.ipc;
    try { window.ipc = null; } catch (e) {}
    try { delete window.ipc; } catch (e) {}
    try { window.ipc.postMessage = function () {}; } catch (e) {}
    // Only texts are messages: these two must not arrive.
    window.ipc.postMessage({ not: "a text" });
    window.ipc.postMessage(42);
    window.ipc.postMessage();
    window.ipc.postMessage(JSON.stringify({
      order: window.__order,
      ipc: [d.writable, d.enumerable, d.configurable],
      member: [m.writable, m.enumerable, m.configurable],
      frozen: Object.isFrozen(window.ipc),
      kept: window.ipc === original,
    }));
    // The shim must not depend on what the page does to built-ins later.
    Function.prototype.call = null;
    Function.prototype.bind = null;
    window.ipc.postMessage("second");
  )js"));

  std::vector<std::pair<std::string, std::string>> messages;
  platform::WebViewSpec spec;
  // The second script pushes onto the array the first one makes. Run the other way round, the push
  // would throw on an undefined value and the order would read ["object"] alone. The typeof entry
  // shows that the channel is there before the first init script runs.
  spec.init_scripts = {{"window.__order = [typeof window.ipc];", true},
                       {"window.__order.push('second script');", true}};
  spec.on_message = [&](std::string text, std::string url) {
    messages.emplace_back(std::move(text), std::move(url));
  };
  ASSERT_NE(open_page("/", std::move(spec)), nullptr);

  ASSERT_TRUE(spin_until([&] { return messages.size() >= 2; }));
  // JSON.stringify writes keys in the order the page listed them, so the whole text can be
  // compared as it stands.
  EXPECT_EQ(messages[0].first, R"({"order":["object","second script"],"ipc":[false,false,false],)"
                               R"("member":[false,false,false],"frozen":true,"kept":true})");
  EXPECT_EQ(messages[0].second, server.url("/"));
  // Sent after the page set Function.prototype.call and bind to null, so its arrival shows that
  // posting uses neither at that time.
  EXPECT_EQ(messages[1].first, "second");
}

TEST_F(WebViewTest, SchemeHandlerGetsMethodHeadersAndBodyAndThePageReadsTheReply) {
  // One fetch by the page, what the handler must receive for it, and the status it answers with. A
  // case is tied to its request by position alone: case i is fetched as /echo/i and must be the
  // handler's i-th call.
  struct Case {
    std::string fetch_init;  // the second argument of the page's fetch
    std::string method;
    platform::Bytes body;
    std::string probe_header;  // the value of X-Probe the handler must see
    int status;                // the reply's status
    bool too_large = false;    // the body is over the limit, and so not kept
  };
  // The binary body mixes a zero byte, line ends and bytes that are not valid UTF-8, so handling
  // it as text anywhere would change it. The 500 and 405 replies show that an error status still
  // reaches the page as an ordinary reply with headers and body. The last body is one byte more
  // than 64 MiB.
  const std::vector<Case> cases = {
      {R"({ method: "POST", headers: { "X-Probe": "text", "Content-Type": "text/plain" },
            body: "hello" })",
       "POST", bytes("hello"), "text", 200},
      {R"({ method: "POST", headers: { "X-Probe": "binary" },
            body: new Uint8Array([0, 1, 2, 255, 254, 10, 13]) })",
       "POST", platform::Bytes{0, 1, 2, 255, 254, 10, 13}, "binary", 500},
      {R"({ headers: { "X-Probe": "get" } })", "GET", {}, "get", 405},
      // A Blob is held by the network process, not in the request itself.
      {R"({ method: "POST", headers: { "X-Probe": "blob" }, body: new Blob(["blob body"]) })",
       "POST", bytes("blob body"), "blob", 200},
      // Bodies of megabytes reach the handler whole, however the engine hands them over.
      {R"({ method: "POST", headers: { "X-Probe": "large" },
            body: new Uint8Array(3 << 20).fill(7) })",
       "POST", platform::Bytes(std::size_t{3} << 20, 7), "large", 200},
      {R"({ method: "POST", headers: { "X-Probe": "too large" },
            body: new Uint8Array((64 << 20) + 1) })",
       "POST",
       {},
       "too large",
       200,
       true},
  };
  std::string script = "(async function () { var results = [];";
  // Each fetch and the reading of its text are awaited before the next begins. The handler depends
  // on this, because it numbers requests by arrival.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    script += "{ var r = await fetch('ipc://localhost/echo/" + std::to_string(i) + "', " +
              cases[i].fetch_init +
              "); results.push([r.status, r.headers.get('Content-Type'), "
              "r.headers.get('X-Reply'), await r.text()]); }";
  }
  script += "report(results); })().catch(function (e) { report('failed: ' + e); });";
  server.page("/", html(script));

  std::vector<SchemeRequest> seen;
  platform::WebViewSpec spec;
  spec.schemes.emplace_back("ipc", [&](SchemeRequest request, SchemeReply reply) {
    // Taken before the push, so the first request gets index 0.
    const std::size_t index = seen.size();
    // Stored as a copy, since the request's body size is still needed for the reply below.
    seen.push_back(request);
    SchemeResponse response;
    // A request beyond the table gets a 404 instead of reading past its end, and the count check
    // after the report then fails the test.
    response.status = index < cases.size() ? cases[index].status : 404;
    // The page comes from the test server, so ipc: is another origin to it. Without the allow
    // header the fetch would be rejected, and without the expose header X-Reply would read as
    // null. Content-Type can be read without being exposed.
    response.headers = {{"Content-Type", "application/json"},
                        {"X-Reply", "r" + std::to_string(index)},
                        {"Access-Control-Allow-Origin", "*"},
                        {"Access-Control-Expose-Headers", "X-Reply"}};
    response.body = bytes("{\"size\":" + std::to_string(request.body.size()) + "}");
    reply(std::move(response));
  });
  ASSERT_NE(open_page("/", std::move(spec)), nullptr);

  auto result = server.next_report();
  ASSERT_TRUE(result.has_value());
  // A failed fetch makes the page report its error text early, so that text is printed when the
  // counts differ. An additional handler call, such as a preflight for X-Probe, would fail here
  // too. The check also guards the indexing of `seen` below.
  ASSERT_EQ(seen.size(), cases.size()) << *result;
  std::string expected = "[";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_EQ(seen[i].method, cases[i].method);
    EXPECT_EQ(seen[i].uri, "ipc://localhost/echo/" + std::to_string(i));
    // Compared separately from the contents, so that a failure tells a truncated body from an
    // altered one. For the oversized case both sizes are 0: the handler is still called, but with
    // the flag set and no bytes.
    EXPECT_EQ(seen[i].body.size(), cases[i].body.size());
    EXPECT_TRUE(seen[i].body == cases[i].body);
    EXPECT_EQ(seen[i].body_too_large, cases[i].too_large);
    EXPECT_EQ(header(seen[i].headers, "X-Probe"), cases[i].probe_header);
    EXPECT_EQ(header(seen[i].headers, "Origin"), server.origin());
    if (i > 0) expected += ",";
    // The reply text is itself JSON inside a JSON string, hence the escaped quotes. Case 0 gives
    // [200,"application/json","r0","{\"size\":5}"].
    expected += "[" + std::to_string(cases[i].status) + ",\"application/json\",\"r" +
                std::to_string(i) + "\",\"{\\\"size\\\":" + std::to_string(cases[i].body.size()) +
                "}\"]";
  }
  expected += "]";
  EXPECT_EQ(*result, expected);
}

// Whatever holds a request's body, a page in any frame, the handler gets its bytes, and the
// shell lives on.
TEST_F(WebViewTest, BlobAndFormDataBodiesReachTheHandlerAsTheirBytesFromEveryFrame) {
  // The same kind of body is sent by several routes: fetch with options, a Request object,
  // XMLHttpRequest, and the fetch and Blob of an iframe's own window, which has its own set of
  // built-ins. The synchronous request is expected to throw in the page. Everything is awaited in
  // turn, so the two reports have a fixed order.
  server.page("/", html(R"js(
    (async function () {
      const out = {};
      const post = (name, body) => fetch('ipc://localhost/' + name, { method: 'POST', body });
      await post('blob', new Blob(['blob body'], { type: 'text/x-blob' }));
      const form = new FormData();
      form.append('field', 'form value');
      form.append('file', new Blob(['file body']), 'f.txt');
      await post('form', form);
      await fetch(new Request('ipc://localhost/request', { method: 'PUT', body: new Blob(['req']) }));
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      await frame.contentWindow.fetch('ipc://localhost/frame',
                                      { method: 'POST', body: new frame.contentWindow.Blob(['f']) });
      const x = new XMLHttpRequest();
      x.open('POST', 'ipc://localhost/xhr');
      await new Promise((done) => { x.onloadend = done; x.send(new Blob(['xhr body'])); });
      out.xhr = x.status;
      const sync = new XMLHttpRequest();
      sync.open('POST', 'ipc://localhost/sync', false);
      try { sync.send(new Blob(['s'])); out.sync = 'sent'; } catch (e) { out.sync = e.name; }
      await report(out);
      // Elsewhere nothing changes: the page's own server gets the Blob as the page sent it.
      await fetch('/report', { method: 'POST', body: new Blob(['to the network']) });
    })().catch(function (e) { report('failed: ' + e); });)js"));

  std::map<std::string, std::pair<std::string, std::string>> seen;  // path: content type, body
  platform::WebViewSpec spec;
  spec.schemes.emplace_back("ipc", [&](SchemeRequest request, SchemeReply reply) {
    seen[request.uri.substr(request.uri.rfind('/') + 1)] = {
        header(request.headers, "Content-Type"),
        std::string(request.body.begin(), request.body.end())};
    SchemeResponse response;
    // No status is set here; the page's out.xhr value of 200 checks the default.
    response.headers = {{"Access-Control-Allow-Origin", "*"}};
    reply(std::move(response));
  });
  ASSERT_NE(open_page("/", std::move(spec)), nullptr);

  // By the time this report arrives, the page has awaited its requests to the handler, so `seen`
  // can be examined afterwards without more waiting.
  EXPECT_EQ(server.next_report(), R"({"xhr":200,"sync":"NotSupportedError"})");
  EXPECT_EQ(server.next_report(), "to the network");
  // A Blob's type becomes the request's Content-Type, which must survive along with the bytes. Had
  // a path not arrived, operator[] would yield two empty strings and the comparison would fail.
  EXPECT_EQ(seen["blob"], (std::pair<std::string, std::string>{"text/x-blob", "blob body"}));
  EXPECT_EQ(seen["request"].second, "req");
  EXPECT_EQ(seen["frame"].second, "f");
  EXPECT_EQ(seen["xhr"].second, "xhr body");
  // Asked with count(), because operator[] would add the entry whose absence is being checked. The
  // refused request must not reach the handler at all.
  EXPECT_EQ(seen.count("sync"), 0u);
  // The form's parts, under the boundary its content type names.
  const auto& [type, body] = seen["form"];
  const std::string prefix = "multipart/form-data; boundary=";
  // A starts-with test. It has to be fatal, since the substr() below would throw on a type shorter
  // than the prefix.
  ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
  // With the type "multipart/form-data; boundary=abc" this is "abc", and each part in the body is
  // introduced by "--abc".
  const std::string boundary = type.substr(prefix.size());
  EXPECT_NE(body.find("--" + boundary), std::string::npos) << body;
  EXPECT_NE(body.find("form value"), std::string::npos) << body;
  EXPECT_NE(body.find("file body"), std::string::npos) << body;
}

// A page's requests reach the handler in the order it sent them, although a large body arrives
// in pieces after a later small one is complete: a call must not overtake the one before it.
TEST_F(WebViewTest, SchemeRequestsReachTheHandlerInTheOrderThePageSentThem) {
  // Shared by the page's loop and the expected list, so both change together.
  constexpr int kRequests = 12;
  // The fetches start without waiting for one another, so several are in flight at once. Requests
  // 0, 3, 6 and 9 carry 16 MiB each and the rest 5 bytes, so each large body is followed by small
  // ones that could overtake it.
  server.page("/", html(R"(
    (async function () {
      const sent = [];
      for (let i = 0; i < )" +
                        std::to_string(kRequests) + R"(; i++) {
        const body = i % 3 === 0 ? new Uint8Array(16 << 20).fill(i) : 'small';
        sent.push(fetch('ipc://localhost/order/' + i, { method: 'POST', body }));
      }
      await Promise.all(sent);
      report('done');
    })().catch(function (e) { report('failed: ' + e); });)"));
  std::vector<std::string> seen;
  platform::WebViewSpec spec;
  spec.schemes.emplace_back("ipc", [&](SchemeRequest request, SchemeReply reply) {
    // Position and size in one text, such as "0:16777216" or "1:5": a wrong order and an
    // incomplete body both show up in the same comparison.
    seen.push_back(request.uri.substr(request.uri.rfind('/') + 1) + ":" +
                   std::to_string(request.body.size()));
    SchemeResponse response;
    response.headers = {{"Access-Control-Allow-Origin", "*"}};
    reply(std::move(response));
  });
  ASSERT_NE(open_page("/", std::move(spec)), nullptr);
  // The page reports once all its fetches have been answered, so `seen` is complete here.
  EXPECT_EQ(server.next_report(), "done");
  std::vector<std::string> expected;
  for (int i = 0; i < kRequests; ++i) {
    expected.push_back(std::to_string(i) + ":" + (i % 3 == 0 ? std::to_string(16 << 20) : "5"));
  }
  EXPECT_EQ(seen, expected);
}

// A reply header that is not a token name with a one-line value could smuggle further headers
// into the response: it is left out, and the well-formed ones still arrive.
TEST_F(WebViewTest, MalformedReplyHeadersAreLeftOut) {
  // Header names come out of the iteration in lower case, and sorting the pairs makes the text
  // independent of the order in which the engine lists them.
  server.page("/", html(R"js(
    fetch('ipc://localhost/headers').then((r) => {
      const seen = [];
      r.headers.forEach((value, name) => seen.push(name + '=' + value));
      report(seen.sort().join(';'));
    }, (e) => report('failed: ' + e));
  )js"));
  platform::WebViewSpec spec;
  spec.schemes.emplace_back("ipc", [](SchemeRequest, SchemeReply reply) {
    SchemeResponse response;
    // Exposing "*" lets the page read whatever headers arrive, so an injected one would show up in
    // its report instead of being hidden by the cross-origin rules. Four well-formed headers come
    // first, then names with a space, a colon, nothing at all or a non-ASCII letter, and then
    // values broken by CRLF and by a bare LF.
    response.headers = {{"Access-Control-Allow-Origin", "*"},
                        {"Access-Control-Expose-Headers", "*"},
                        {"Content-Type", "text/plain"},
                        {"X-Good", "1"},
                        {"Bad Name", "1"},
                        {"X:Colon", "1"},
                        {"", "1"},
                        {"X-Caf\xc3\xa9", "1"},
                        {"X-Split", "a\r\nX-Injected: 1"},
                        {"X-Line", "b\nX-Injected: 2"}};
    reply(std::move(response));
  });
  // libsoup refuses some of these itself, with a critical warning: none may get that far.
  struct CriticalCount {
    int refused = 0;
    // The object's own address is the callback's data, so it must not be copied or moved while
    // registered. `refused` is declared first and is therefore set to 0 before a message can be
    // counted.
    guint handler = g_log_set_handler(
        "libsoup", G_LOG_LEVEL_CRITICAL,
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer self) {
          ++static_cast<CriticalCount*>(self)->refused;
        },
        this);
    // Also runs when the ASSERT below returns early, so no later test logs into a dead object.
    ~CriticalCount() { g_log_remove_handler("libsoup", handler); }
  } libsoup;
  ASSERT_NE(open_page("/", std::move(spec)), nullptr);
  EXPECT_EQ(server.next_report(),
            "access-control-allow-origin=*;access-control-expose-headers=*;"
            "content-type=text/plain;x-good=1");
  EXPECT_EQ(libsoup.refused, 0);
}

TEST_F(WebViewTest, RepliesArriveFromOtherThreadsAndLateOrDroppedRepliesDoNoHarm) {
  // The second and third requests start after the first reply has been read, which fixes the first
  // slot of `pending`; they then go out in the order late, dropped.
  server.page("/", html(R"js(
    fetch("ipc://localhost/threaded").then(function (r) { return r.text(); })
      .then(function (t) { report(t); fetch("ipc://localhost/late"); fetch("ipc://localhost/dropped"); })
      .catch(function (e) { report("failed: " + e); });
  )js"));

  std::vector<std::pair<std::string, SchemeReply>> pending;
  platform::WebViewSpec spec;
  // Returns without answering. The reply object is kept, and the page's request stays open until
  // it is used or destroyed.
  spec.schemes.emplace_back("ipc", [&](SchemeRequest request, SchemeReply reply) {
    pending.emplace_back(request.uri, std::move(reply));
  });
  platform::WebView* webview = open_page("/", std::move(spec));
  ASSERT_NE(webview, nullptr);

  ASSERT_TRUE(spin_until([&] { return pending.size() == 1; }));
  // The thread gets its own copy of the reply, so the entry in `pending` stays valid beside it.
  std::thread worker([reply = pending[0].second] {
    SchemeResponse response;
    response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}};
    response.body = bytes("from a worker");
    // Passed as a copy, so the second call offers the same full response and not a moved-from one.
    reply(response);
    reply(response);  // a second answer is ignored
  });
  // This blocks the test's thread, so a reply that waited for that thread's main loop to run would
  // hang here.
  worker.join();
  EXPECT_EQ(server.next_report(), "from a worker");

  ASSERT_TRUE(spin_until([&] { return pending.size() == 3; }));
  auto windows = backend->windows();
  ASSERT_EQ(windows.size(), 1u);
  // Takes the web view away while two of its requests are still unanswered.
  windows[0]->destroy();
  EXPECT_TRUE(backend->windows().empty());
  // The late reply finds its web view gone; the third is let go without an answer.
  SchemeReply late = std::move(pending[1].second);
  pending.clear();
  // Moving it out beforehand kept this reply alive through the clear(), which destroyed the
  // unanswered one. It is then called from a thread other than the one that destroyed the window.
  std::thread([late] { late(SchemeResponse{}); }).join();
  bool flushed = false;
  // Spinning until this task has run gives work queued by the late reply a chance to run too, so
  // harm from it would show in this test and not in a later one.
  backend->post([&] { flushed = true; });
  EXPECT_TRUE(spin_until([&] { return flushed; }));
}

TEST_F(WebViewTest, NewWindowRequestsOpenNothing) {
  // The target really exists and would report if loaded, so the checks below do not pass merely
  // because the address leads nowhere.
  server.page("/popup", html("report('popup loaded');"));
  // Two routes to a new window are tried, a script call and a click on a link with a _blank
  // target. Scripts must see null from the first, as with a blocked popup.
  server.page("/", html(R"js(
    var opened = window.open("/popup", "_blank");
    var link = document.createElement("a");
    link.href = "/popup";
    link.target = "_blank";
    document.body.appendChild(link);
    link.click();
    report({ opened: opened === null ? "null" : "a window" });
  )js"));
  platform::WebView* webview = open_page("/");
  ASSERT_NE(webview, nullptr);

  EXPECT_EQ(server.next_report(), R"({"opened":"null"})");
  EXPECT_EQ(backend->windows().size(), 1u);
  // The refused link must not be loaded in the current view instead.
  EXPECT_EQ(webview->url(), server.url("/"));
  EXPECT_FALSE(server.requested("/popup"));
}

// While a navigation is under way the web view's address names its target, even after a redirect
// to another origin, but the document that still runs is the earlier one: its messages, up to
// the last one sent as it is left, carry its own address.
TEST_F(WebViewTest, MessagesCarryThePostingDocumentsAddressWhileANavigationIsRedirected) {
  // A second server is a second origin, which makes the redirect below cross-origin.
  PageServer other;
  ASSERT_TRUE(other.failure().empty()) << other.failure();
  server.page("/", html(R"js(
    addEventListener('pagehide', () => window.ipc.postMessage('leaving'));
    window.ipc.postMessage('first\u0000with a NUL');
  )js"));
  server.page("/bounce", redirect(other.url("/held")));
  // The answer is withheld until release_held(), which keeps the navigation pending while the
  // first document goes on running.
  other.hold("/held");
  other.page("/held", html("window.ipc.postMessage('next');"));

  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<std::string> commits;
  platform::WebViewSpec spec;
  spec.on_message = [&](std::string text, std::string url) {
    messages.emplace_back(std::move(text), std::move(url));
  };
  spec.on_document_committed = [&](std::string url) { commits.push_back(std::move(url)); };
  platform::WebView* webview = open_page("/", std::move(spec));
  ASSERT_NE(webview, nullptr);
  ASSERT_TRUE(spin_until([&] { return messages.size() >= 1; }));
  // The explicit length is needed because a string built from the bare literal would stop at the
  // NUL: 5 characters, the NUL and 10 more make 16.
  EXPECT_EQ(messages[0], std::pair(std::string("first\0with a NUL", 16), server.url("/")));
  EXPECT_EQ(commits, std::vector<std::string>{server.url("/")});

  webview->evaluate_script("location.href = '/bounce'");
  // Once the other server has the request, the redirect has been followed but no new document has
  // been delivered. The next steps rely on that state.
  ASSERT_TRUE(spin_until([&] { return other.requested("/held"); }));
  EXPECT_EQ(webview->url(), other.url("/held"));
  webview->evaluate_script("window.ipc.postMessage('during')");
  ASSERT_TRUE(spin_until([&] { return messages.size() >= 2; }));
  // The view's address already names the other server, so a message labelled from url() would
  // carry the wrong one here.
  EXPECT_EQ(messages[1], std::pair(std::string("during"), server.url("/")));

  other.release_held();
  // Both the old page's pagehide message and the new page's first one are awaited; their order is
  // checked next.
  ASSERT_TRUE(spin_until([&] { return messages.size() >= 4; }));
  EXPECT_EQ(messages[2], std::pair(std::string("leaving"), server.url("/")));
  EXPECT_EQ(messages[3], std::pair(std::string("next"), other.url("/held")));
  // The redirecting address is missing from the list because a redirect produces no document to
  // commit.
  EXPECT_EQ(commits, (std::vector<std::string>{server.url("/"), other.url("/held")}));
}

// A proxy belongs to the web view that asked for it: another web view on the same data folder
// keeps going direct, and the proxy learns nothing but the requests it carries.
TEST_F(ShellEngineTest, AProxyServesOnlyItsOwnWebViewAndNeverSeesCredentialsOrPath) {
  // An ordinary page server plays the proxy. Both servers offer /through-proxy, so the one that
  // records the request shows which way it went.
  PageServer proxy;
  ASSERT_TRUE(proxy.failure().empty()) << proxy.failure();
  proxy.page("/through-proxy", "<!doctype html><p>from the proxy</p>");
  server.page("/through-proxy", "<!doctype html><p>direct</p>");
  server.page("/later", "<!doctype html><p>later</p>");
  ASSERT_NO_FATAL_FAILURE(
      make_shell(Page{"<!doctype html><p>main</p>", "text/html; charset=utf-8", {}}));
  ASSERT_TRUE(shell->setup().ok());
  // `main` has made its direct request before the proxied window exists, so the proxy is
  // introduced while the data folder is already in use.
  ASSERT_TRUE(spin_until([&] { return server.requested("/"); }));

  // Both extra windows get the same data folder and differ in label and path, leaving the proxy
  // setting as what separates them.
  auto window = [&](const char* label, std::string path) {
    WindowSettings settings = small_window();
    settings.label = label;
    settings.url = WindowUrl{WindowUrl::Kind::external, server.url(path)};
    settings.data_directory = data_folder;
    return settings;
  };
  WindowSettings proxied = window("proxied", "/through-proxy");
  const std::string proxy_host = proxy.origin().substr(std::string_view("http://").size());
  proxied.proxy_url = "http://user:secret@" + proxy_host + "/some/path?x=1";
  ASSERT_TRUE(shell->create_window(proxied).ok());
  ASSERT_TRUE(spin_until([&] { return proxy.requested("/through-proxy"); }))
      << "the proxied web view did not go through its proxy";

  // Opened after the proxy was set up, on the same data folder as `main`.
  ASSERT_TRUE(shell->create_window(window("later", "/later")).ok());
  ASSERT_TRUE(spin_until([&] { return server.requested("/later"); }));

  // The page must have come through the proxy without also being fetched directly.
  EXPECT_FALSE(server.requested("/through-proxy"));
  // The wait above ensures there is at least one request to look at. A request for /later, or one
  // from `main`, would fail the path check.
  for (const auto& request : proxy.requests()) {
    SCOPED_TRACE(request.path);
    EXPECT_EQ(request.path, "/through-proxy");
    EXPECT_EQ(request.headers.count("proxy-authorization"), 0u);
    EXPECT_EQ(request.headers.count("authorization"), 0u);
    // Other headers are searched as well, in case the credentials or the path were carried under a
    // different name.
    for (const auto& [name, value] : request.headers) {
      EXPECT_EQ(value.find("secret"), std::string::npos) << name;
      EXPECT_EQ(value.find("some/path"), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace ovu::engine_test
