/*
 * Loads pages into a real web view and checks what the bridge scripts make visible to them and
 * send natively. A test goes through open(), which serves the HTML, renders the scripts around the
 * test's invoke key and installs the two native receivers. From then on the page drives the run:
 * its invocations land in `requests` through the scheme handler or in `messages` through the
 * message handler, and its own findings come back as a report. A test waits for that report, or
 * spins until enough traffic is recorded, before it compares, because page and test advance
 * independently.
 */
#pragma once

// The page scripts as pages see them: a real engine's web view with the bridge's init scripts,
// and an `ipc` scheme and message handler of the test's own that record what the transport
// sends and answer it. Written once and run by each engine's test program with that engine's
// profile (see bridge_contract.hpp for what an engine type gives).

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/invoke_key.hpp"
#include "bridge/init_scripts.hpp"
#include "commands/event/event_group.hpp"
#include "commands/path/path_group.hpp"
#include "commands/window/window_group.hpp"
#include "tests/engine/harness.hpp"

namespace ovu::engine_test::page_scripts {

using nlohmann::json;
using platform::Profile;

// One non-preflight request as the scheme handler decoded it. Tests compare these fields exactly,
// so decoding belongs in the handler and not in the tests.
struct SentRequest {
  std::string method;
  std::string command;                         // percent-decoded path
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// What the test's native side answers, by command.
inline platform::SchemeResponse answer(const SentRequest& request) {
  // These defaults answer each command not named below: an ok outcome whose JSON body is null.
  // That is why plugin:test|list and the window commands of the drag test settle without a branch
  // of their own.
  std::string outcome = "ok";
  std::string type = "application/json";
  std::string body = "null";
  if (request.command == "plugin:test|echo") {
    // An empty body is not valid JSON, so the echo falls back to an empty object to keep the
    // declared content type true.
    body = request.body.empty() ? "{}" : request.body;
  } else if (request.command == "plugin:test|bytes") {
    type = "application/octet-stream";
    body = request.body;
  } else if (request.command == "plugin:test|text") {
    type = "text/plain";
    body = "hello";
  } else if (request.command == "plugin:test|fail") {
    // The failure travels in the outcome header. The body stays JSON, quotes included, so that the
    // page's promise rejects with the string nope.
    outcome = "error";
    body = "\"nope\"";
  }
  platform::SchemeResponse response;
  // The page's origin differs from the scheme's, so the browser applies its cross-origin rules.
  // Without the first header the page could not read the answer, and without the second its script
  // could not read Orvek-Response and tell ok from error.
  response.headers = {{"Access-Control-Allow-Origin", "*"},
                      {"Access-Control-Expose-Headers", "Orvek-Response"},
                      {"Orvek-Response", outcome},
                      {"Content-Type", type}};
  response.body = std::string(body);
  return response;
}

// Fixture for one engine type, which supplies set_up(), tear_down(), kProfile and kSeesPreflights.
// GoogleTest builds a new fixture for each test, so the recorded traffic starts empty. Within one
// test it piles up over several calls of open(), unless open_on_transport() is used.
template <class Engine>
class PageScriptsTest : public EngineTest {
 protected:
  // A fatal assertion or a skip inside a called function returns from that function only, so the
  // state is checked again after each stage. The engine is set up only on a working backend, and
  // the key is made last, before any page can be rendered with it.
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    engine.set_up(backend);
    if (HasFatalFailure() || IsSkipped()) return;
    auto made = make_invoke_key();
    ASSERT_TRUE(made.ok()) << made.error();
    key = *made;
  }
  // Undoes SetUp() in reverse, the engine before the base fixture it was set up on. GoogleTest
  // calls this even when SetUp() failed or skipped, so an engine's tear_down() has to cope with
  // set_up() never having run.
  void TearDown() override {
    engine.tear_down();
    EngineTest::TearDown();
  }

  // Serves `html` at "/" (with `headers`) in a web view that runs the bridge rendered for
  // `profile`. Fallback messages are answered by echoing their payload when `echo_messages`.
  platform::WebView* open(std::string html, Profile profile = Engine::kProfile, bool https = false,
                          std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The page must be registered before open_page() below navigates to it.
    server.page("/", Page{std::move(html), "text/html; charset=utf-8", std::move(headers)});
    platform::WebViewSpec spec;
    spec.label = "main";
    // The web view's label differs from the window's and holds double quotes, so a script that
    // inserted it unescaped would break or report another label. The same profile goes to the
    // transport, path and drag scripts so that they agree with each other.
    auto list = bridge::build_init_script_list(
        profile, bridge::render_invoke_transport(profile, key), "main", "view \"1\"", https, {},
        {commands::path_page_script(profile), commands::event_page_script(),
         commands::drag_region_script(profile)});
    // ASSERT macros cannot be used in a function that returns a value. The failure is recorded
    // here and the null result makes the caller's ASSERT_NE end the test.
    EXPECT_TRUE(list.ok()) << list.error();
    if (!list.ok()) return nullptr;
    spec.init_scripts = std::move(*list);
    spec.schemes.emplace_back(
        "ipc", [this](platform::SchemeRequest request, platform::SchemeReply reply) {
          // Chromium asks before a page's request with the transport's headers crosses to the
          // scheme's origin; WebKit never does. The answer lets every header through.
          if (request.method == "OPTIONS") {
            // Preflights are counted apart and return early, so they never enter `requests`; the
            // tests that compare its exact size hold for engines with and without preflights.
            ++preflights;
            platform::SchemeResponse allowed;
            allowed.headers = {{"Access-Control-Allow-Origin", "*"},
                               {"Access-Control-Allow-Headers", "*"}};
            reply(std::move(allowed));
            return;
          }
          SentRequest sent;
          sent.method = request.method;
          // The command is what follows the scheme's host: ipc://localhost/ in the linux
          // profile, http(s)://ipc.localhost/ in the windows one.
          constexpr std::string_view host_end = "localhost/";
          const auto at = request.uri.find(host_end);
          std::string path =
              at != std::string::npos ? request.uri.substr(at + host_end.size()) : request.uri;
          // GLib returns null for a malformed escape, in which case the raw path is recorded.
          // Otherwise the result is a new string that must be released with g_free, which also
          // accepts null.
          char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
          sent.command = decoded != nullptr ? decoded : path;
          g_free(decoded);
          // The pair is taken by value because the name is changed in place. The ASCII conversion
          // does not depend on the locale, and if two names differ only in case, the later value
          // replaces the earlier one.
          for (auto [name, value] : request.headers) {
            for (auto& c : name) c = static_cast<char>(g_ascii_tolower(c));
            sent.headers[name] = value;
          }
          // Copied by range and not as a C string, so zero bytes survive; the byte list [0, 255]
          // depends on this.
          sent.body.assign(request.body.begin(), request.body.end());
          // Recorded before the reply goes out, so that once a page has seen its answer the
          // request is certain to be in the list.
          requests.push_back(sent);
          reply(answer(sent));
        });
    // Each message is recorded first, whether or not it is answered. Until the first open() has
    // stored its web view there is nothing to run a script in, so a message arriving that early
    // gets no answer.
    spec.on_message = [this](std::string text, std::string) {
      messages.push_back(text);
      if (!echo_messages || view == nullptr) return;
      // The last argument turns parse exceptions off, so malformed text yields a discarded value.
      // It stays in `messages` for the test to see but is not answered.
      const json message = json::parse(text, nullptr, false);
      if (message.is_discarded()) return;
      // Completes the invocation the way a native side would. A message with callback 12 and
      // payload {"warm":1} runs runCallback(12, {"warm":1}); dumping both values as JSON makes
      // them valid script literals. Only the success id is used, so an echoed invocation never
      // rejects.
      view->evaluate_script("window.__ORVEK_INTERNALS__.runCallback(" + message["callback"].dump() +
                            ", " + message["payload"].dump() + ")");
    };
    view = open_page("/", std::move(spec));
    return view;
  }

  // Opens `html` afresh with the custom scheme open to it, or with the scheme blocked by its
  // content policy so that it takes the message channel; what an earlier page sent is forgotten.
  platform::WebView* open_on_transport(std::string html, bool blocked) {
    // Both lists are emptied so that a test looping over the two transports can expect the same
    // exact counts in each round.
    requests.clear();
    messages.clear();
    // The empty list names its type because a bare pair of braces cannot be an operand of the
    // conditional operator.
    return open(std::move(html), Engine::kProfile, false,
                blocked ? kSchemeBlocked : std::vector<std::pair<std::string, std::string>>{});
  }

  Engine engine;
  // Made once per test and rendered into each page it opens, then compared with the key that
  // arrives in requests and messages.
  std::string key;
  // Null until open() has succeeded; tests use it to run scripts in the page that is loaded.
  platform::WebView* view = nullptr;
  std::vector<SentRequest> requests;
  std::vector<std::string> messages;
  // Off by default, so a test can answer messages by hand, as the fallback test does. Tests that
  // await results over the message channel must turn it on before opening the page, or their
  // promises stay pending.
  bool echo_messages = false;
  int preflights = 0;
};

// The suite is parameterized by type, so nothing here runs until a test program instantiates it
// with its engine. The base class depends on the template parameter, which is why the test bodies
// reach fixture members through `this->`.
TYPED_TEST_SUITE_P(PageScriptsTest);

// Puts the report helper in front, so it is defined when the given script runs. The script must
// not contain a closing script tag, not even inside a string, because the HTML parser would end
// the element there.
inline std::string page(std::string_view script) {
  return "<!doctype html><html><body><script>" + std::string(kReportScript) + std::string(script) +
         "</script></body></html>";
}

// Opens the same page once per case, always in this engine but with the case's profile, so that
// the rendering is shown to follow the profile passed in and not the engine that runs it.
TYPED_TEST_P(PageScriptsTest, GlobalsAreFixedAndRenderedForTheProfile) {
  struct Case {
    Profile profile;
    bool https;
    json path;
    json files;
  };
  // The same two inputs go through convertFileSrc in each case. C:\Users\a b.txt becomes
  // C%3A%5CUsers%5Ca%20b.txt throughout, since the colon, backslashes and space are all escaped;
  // only the part in front changes. In the windows profile the https flag switches the scheme of
  // both addresses.
  const Case cases[] = {
      {Profile::windows,
       false,
       {{"sep", "\\"}, {"delimiter", ";"}},
       {"http://asset.localhost/C%3A%5CUsers%5Ca%20b.txt", "http://ipc.localhost/x"}},
      {Profile::windows,
       true,
       {{"sep", "\\"}, {"delimiter", ";"}},
       {"https://asset.localhost/C%3A%5CUsers%5Ca%20b.txt", "https://ipc.localhost/x"}},
      {Profile::linux,
       false,
       {{"sep", "/"}, {"delimiter", ":"}},
       {"asset://localhost/C%3A%5CUsers%5Ca%20b.txt", "ipc://localhost/x"}},
  };
  // `loose` gathers each listed property that is missing, is an accessor, or is writable,
  // enumerable or configurable, so an empty list means all are fixed. The script then tries to
  // replace, delete and extend them and reports the values afterwards, which catches objects that
  // are fixed by descriptor but whose contents can still be changed.
  const std::string script = R"js(
    const I = window.__ORVEK_INTERNALS__;
    const E = window.__ORVEK_EVENT_PLUGIN_INTERNALS__;
    const fixed = [
      [window, '__ORVEK_INTERNALS__'], [window, 'isOrvek'], [window, '__ORVEK_EVENT_PLUGIN_INTERNALS__'],
      [window, '__internal_unstable_listeners_function_id__'], [E, 'unregisterListener'],
      [I.plugins, 'path'], [I, 'postMessage'], [I, 'metadata'], [I, '__ORVEK_PATTERN__'], [I, 'ipc'],
      [I, 'convertFileSrc'], [I, 'transformCallback'], [I, 'unregisterCallback'],
      [I, 'runCallback'], [I, 'callbacks'], [I, 'invoke'], [I.plugins.path, 'sep'],
      [I.plugins.path, 'delimiter'], [I.metadata, 'currentWindow'], [I.metadata, 'currentWebview'],
      [I.metadata.currentWindow, 'label'], [I.metadata.currentWebview, 'label']];
    const loose = fixed.filter(([o, name]) => {
      const d = Object.getOwnPropertyDescriptor(o, name);
      return !d || !('value' in d) || d.writable || d.enumerable || d.configurable;
    }).map(([, name]) => name);
    const invoke = I.invoke;
    I.invoke = null;
    delete I.invoke;
    I.__ORVEK_PATTERN__.pattern = 'changed';
    const attempts = [
      () => { I.plugins.path.sep = 'x'; }, () => { I.plugins.path.delimiter = 'x'; },
      () => { I.metadata.currentWindow.label = 'x'; }, () => { I.metadata.currentWebview = {}; },
      () => { I.metadata.currentWebview.extra = 1; }, () => { delete I.plugins.path.sep; }];
    // Sloppy mode: each attempt fails silently, and what is reported below must be unchanged.
    attempts.forEach((attempt) => attempt());
    report({
      keys: Object.keys(I), loose, invokeKept: I.invoke === invoke, isOrvek: window.isOrvek,
      pattern: I.__ORVEK_PATTERN__.pattern, ipcFrozen: Object.isFrozen(I.ipc),
      callbacksIsMap: I.callbacks instanceof Map, extra: 'extra' in I.metadata.currentWebview,
      metadata: { currentWindow: { label: I.metadata.currentWindow.label },
                  currentWebview: { label: I.metadata.currentWebview.label } },
      path: { sep: I.plugins.path.sep, delimiter: I.plugins.path.delimiter },
      listed: [Object.keys(I.metadata), Object.keys(I.plugins.path)],
      files: [I.convertFileSrc('C:\\Users\\a b.txt'), I.convertFileSrc('x', 'ipc')],
    });
  )js";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform::platform_name(c.profile)) + (c.https ? " https" : ""));
    ASSERT_NE(this->open(page(script), c.profile, c.https), nullptr);
    const json found = this->next_report_json();
    // The other members are not enumerable, so listing the object's keys shows only the container
    // for plugins.
    EXPECT_EQ(found["keys"], json({"plugins"}));
    EXPECT_EQ(found["loose"], json::array());
    EXPECT_EQ(found["invokeKept"], true);
    EXPECT_EQ(found["isOrvek"], true);
    EXPECT_EQ(found["pattern"], "brownfield");
    EXPECT_EQ(found["ipcFrozen"], true);
    EXPECT_EQ(found["callbacksIsMap"], true);
    EXPECT_EQ(found["extra"], false);
    EXPECT_EQ(found["listed"], json::parse("[[], []]"));
    // The quotes in the label must come back exactly as open() passed them in, which shows that
    // they were escaped when the script was rendered.
    EXPECT_EQ(found["metadata"], json::parse(R"({"currentWindow":{"label":"main"},
                                                 "currentWebview":{"label":"view \"1\""}})"));
    EXPECT_EQ(found["path"], c.path);
    EXPECT_EQ(found["files"], c.files);
  }
}

// The calls are made while the document is still being parsed, so they work only if the init
// scripts ran before the page's first script. Waiting for all to settle keeps the one rejection in
// its place among the results instead of ending the wait.
TYPED_TEST_P(PageScriptsTest, InvokeFromTheFirstInlineScriptRoundTrips) {
  ASSERT_NE(this->open(page(R"js(
    const I = window.__ORVEK_INTERNALS__;
    const ipcPresent = typeof I.ipc === 'function';
    const show = (v) => (v instanceof ArrayBuffer ? Array.from(new Uint8Array(v)) : v);
    Promise.allSettled([
      I.invoke('plugin:test|echo', { a: 1, nested: new Uint8Array([1, 2]), map: new Map([['k', 'v']]) }),
      I.invoke('plugin:test|bytes', new Uint8Array([7, 8, 9])),
      I.invoke('plugin:test|list', [1, 2, 255]),
      I.invoke('plugin:test|text'),
      I.invoke('plugin:test|null', null),
      I.invoke('plugin:test|fail'),
      // Records without a prototype, class instances and conversion members take the replacer's
      // other branches; a bare ArrayBuffer is sent as its bytes.
      I.invoke('plugin:test|records', Object.assign(Object.create(null), {
        m: new Map([['x', 1]]), b: new Uint8Array([5]).buffer,
        p: new (class { constructor() { this.q = 1; } })(),
        c: { __ORVEK_TO_IPC_KEY__() { return 'c!'; } },
      })),
      I.invoke('plugin:test|buffer', new Uint8Array([3, 4]).buffer),
    ]).then((settled) => report({
      ipcPresent,
      settled: settled.map((s) => (s.status === 'fulfilled' ? ['ok', show(s.value)] : ['error', s.reason])),
      registered: I.callbacks.size,
    }));
  )js")),
            nullptr);
  const json found = this->next_report_json();
  EXPECT_EQ(found["ipcPresent"], true);
  // Results stand in the order of the calls, not of the answers. The echo shows the typed array
  // and the Map already turned into a JSON array and object, the bytes arrive as an ArrayBuffer
  // that the page unpacks, and list, null, records and buffer get the default null.
  EXPECT_EQ(found["settled"], json::parse(R"([["ok", {"a": 1, "nested": [1, 2], "map": {"k": "v"}}],
                                              ["ok", [7, 8, 9]], ["ok", null], ["ok", "hello"], ["ok", null],
                                              ["error", "nope"], ["ok", null], ["ok", null]])"));
  // Every callback of a settled invocation is gone, the other one of its pair included.
  EXPECT_EQ(found["registered"], 0);
  // Chromium preflights each address the transport's headers go to; WebKit sends a custom
  // scheme's requests without one.
  EXPECT_EQ(this->preflights > 0, TypeParam::kSeesPreflights) << this->preflights;

  // What must have arrived natively for one command, compared byte for byte with the body.
  struct Expected {
    std::string command;
    std::string type;
    std::string body;
  };
  // A missing payload is sent as {}, while an explicit null stays null. The binary bodies here
  // contain no zero byte, so the plain literals convert to std::string at full length.
  const Expected expected[] = {
      {"plugin:test|echo", "application/json", R"({"a":1,"nested":[1,2],"map":{"k":"v"}})"},
      {"plugin:test|bytes", "application/octet-stream", "\x07\x08\x09"},
      // A plain array is a list of bytes, sent as those bytes rather than as "1,2,255".
      {"plugin:test|list", "application/octet-stream", "\x01\x02\xff"},
      {"plugin:test|text", "application/json", "{}"},
      {"plugin:test|null", "application/json", "null"},
      {"plugin:test|fail", "application/json", "{}"},
      {"plugin:test|records", "application/json", R"({"m":{"x":1},"b":[5],"p":{"q":1},"c":"c!"})"},
      {"plugin:test|buffer", "application/octet-stream", "\x03\x04"},
  };
  ASSERT_EQ(this->requests.size(), std::size(expected));
  for (const Expected& e : expected) {
    // The page starts all its calls without waiting between them, so arrival order is not relied
    // on and each request is found by its command. The size check before the loop rules out extras
    // and duplicates.
    auto it = std::find_if(this->requests.begin(), this->requests.end(),
                           [&](const SentRequest& r) { return r.command == e.command; });
    ASSERT_NE(it, this->requests.end()) << e.command;
    EXPECT_EQ(it->method, "POST");
    // Indexing the map yields an empty string for an absent header, so a missing one fails the
    // comparison with a clear message instead of throwing.
    EXPECT_EQ(it->headers["content-type"], e.type) << e.command;
    EXPECT_EQ(it->body, e.body) << e.command;
    EXPECT_EQ(it->headers["orvek-invoke-key"], this->key);
    const std::string& callback = it->headers["orvek-callback"];
    const std::string& error = it->headers["orvek-error"];
    // An empty string has no character outside the digits and would pass the check below, so
    // emptiness is tested separately.
    EXPECT_FALSE(callback.empty());
    EXPECT_EQ(callback.find_first_not_of("0123456789"), std::string::npos) << callback;
    EXPECT_EQ(error.find_first_not_of("0123456789"), std::string::npos) << error;
    EXPECT_NE(callback, error);
  }
}

// The page's content policy forbids the scheme. The first call must discover that and move to the
// message channel, and the second, started only after the first is answered, must not try the
// scheme again. The page counts policy violations to tell the two apart.
TYPED_TEST_P(PageScriptsTest, BlockedSchemeFallsBackToTheMessageChannelForTheRestOfTheDocument) {
  ASSERT_NE(this->open(page(R"js(
    const I = window.__ORVEK_INTERNALS__;
    let violations = 0;
    document.addEventListener('securitypolicyviolation', (e) => {
      if (e.blockedURI.includes('ipc')) violations++;
    });
    I.invoke('plugin:test|first', { n: 1 }, { headers: new Headers({ 'X-Extra': 'e' }) })
      .then((first) => I.invoke('plugin:test|second', [1, 2])
        .then((second) => report({ first, second, violations })));
  )js"),
                       TypeParam::kProfile, false, kSchemeBlocked),
            nullptr);

  // Exactly one message can be waiting here, because the page sends the second only once the first
  // has been answered below.
  ASSERT_TRUE(spin_until([&] { return this->messages.size() == 1; }));
  json first = json::parse(this->messages[0], nullptr, false);
  ASSERT_TRUE(first.is_object()) << this->messages[0];
  EXPECT_EQ(first["cmd"], "plugin:test|first");
  EXPECT_EQ(first["payload"], json({{"n", 1}}));
  // The Headers object has turned X-Extra into lower case, and the transport has added its own
  // flag saying that the scheme was blocked.
  EXPECT_EQ(first["options"], json::parse(R"({"headers":{"x-extra":"e"},
                                              "customProtocolIpcBlocked":true})"));
  EXPECT_EQ(first["__ORVEK_INVOKE_KEY__"], this->key);
  // Both ids must be plain numbers, since the callback id is pasted into the script that follows.
  ASSERT_TRUE(first["callback"].is_number_unsigned() && first["error"].is_number_unsigned());
  this->view->evaluate_script("window.__ORVEK_INTERNALS__.runCallback(" + first["callback"].dump() +
                              ", {r: 1})");

  // The next invocation goes straight to the message channel: an array payload as JSON.
  ASSERT_TRUE(spin_until([&] { return this->messages.size() == 2; }));
  // Over this channel the array travels as the JSON list [1,2], not as raw bytes as it would over
  // the scheme.
  json second = json::parse(this->messages[1], nullptr, false);
  EXPECT_EQ(second["payload"], json({1, 2}));
  EXPECT_EQ(second["options"], json({{"customProtocolIpcBlocked", true}}));
  this->view->evaluate_script("window.__ORVEK_INTERNALS__.runCallback(" +
                              second["callback"].dump() + ", 'two')");

  const json found = this->next_report_json();
  EXPECT_EQ(found["first"], json({{"r", 1}}));
  EXPECT_EQ(found["second"], "two");
  // One violation for two calls: the first tried the scheme and the second went around it. The
  // empty request list then confirms that the attempt never reached the handler.
  EXPECT_EQ(found["violations"], 1);
  EXPECT_TRUE(this->requests.empty());
}

// The page fires synthetic presses and learns from dispatchEvent whether the bridge cancelled each
// one. The native side then has to receive one command per press taken, so the decision and its
// effect are both checked.
TYPED_TEST_P(PageScriptsTest, DragRegionsStartDragsAndToggleMaximize) {
  // `drags` says whether a press on the element is taken. As the table has it, a deep region
  // covers its descendants except interactive ones, "false" shuts off what is inside it, and
  // "true" or an empty value covers only the element itself. An unrecognized value is passed over
  // in favour of the enclosing region, and a button marked as a region itself does drag.
  struct Case {
    const char* id;
    bool drags;
  };
  // Pressed one after the other with the left button, single click.
  const Case cases[] = {
      {"deep", true},
      {"deep-child", true},
      {"deep-svg", true},  // not an HTML element: looked through
      {"deep-button", false},
      {"deep-link", false},
      {"deep-false-child", false},
      {"deep-true", true},
      {"deep-true-child", false},
      {"deep-other-child", true},
      {"deep-tabindex", false},
      {"deep-tabindex-negative", true},
      {"deep-role", false},
      {"deep-role-other", true},
      {"deep-editable", false},
      {"deep-editable-false", true},
      {"button-region", true},
      {"button-region-child", false},
      {"empty-region", true},
      {"empty-region-child", false},
      {"plain", false},
  };
  std::string ids = "[";
  // Builds a script array such as ['deep','deep-child'], with a comma once something follows the
  // opening bracket. The ids are inserted unescaped, so they must not contain quotes or
  // backslashes.
  for (const Case& c : cases) ids += std::string(ids.size() > 1 ? "," : "") + "'" + c.id + "'";
  ids += "]";
  // The script sits after the elements so that they exist when it looks them up. After one single
  // press per id it presses empty-region three more times: a double click, a middle button press
  // and a triple click.
  ASSERT_NE(this->open(R"html(<!doctype html><html><body>
    <div id="deep" data-orvek-drag-region="deep">
      <span id="deep-child">text</span>
      <svg id="deep-svg" width="10" height="10"></svg>
      <button id="deep-button">b</button>
      <a id="deep-link" href="#">a</a>
      <div data-orvek-drag-region="false"><span id="deep-false-child">f</span></div>
      <div id="deep-true" data-orvek-drag-region="true"><span id="deep-true-child">t</span></div>
      <div data-orvek-drag-region="other"><span id="deep-other-child">o</span></div>
      <div id="deep-tabindex" tabindex="0">x</div>
      <div id="deep-tabindex-negative" tabindex="-1">x</div>
      <div id="deep-role" role="button">x</div>
      <div id="deep-role-other" role="presentation">x</div>
      <div id="deep-editable" contenteditable="">x</div>
      <div id="deep-editable-false" contenteditable="false">x</div>
    </div>
    <button id="button-region" data-orvek-drag-region=""><span id="button-region-child">c</span></button>
    <div id="empty-region" data-orvek-drag-region=""><span id="empty-region-child">e</span></div>
    <div id="plain">p</div>
    <script>)html" + std::string(kReportScript) +
                       "const ids = " + ids + ";" + R"js(
    // Registered after the bridge's handler: sees only the presses the bridge did not take.
    const pageSaw = [];
    document.addEventListener('mousedown', (e) => pageSaw.push(e.target.id));
    function press(id, detail = 1, button = 0) {
      const event = new MouseEvent('mousedown',
          { bubbles: true, cancelable: true, composed: true, detail, button });
      return !document.getElementById(id).dispatchEvent(event);
    }
    const taken = {};
    for (const id of ids) taken[id] = press(id);
    taken.double = press('empty-region', 2);
    taken.middle = press('empty-region', 1, 1);
    taken.triple = press('empty-region', 3);
    report({ taken, pageSaw });
  </script></body></html>)js"),
            nullptr);

  const json found = this->next_report_json();
  // The expectations come from the same table, so a new row needs no change here. With ten ids
  // that drag and ten that do not, ten presses are taken and the page sees the other ten, in table
  // order.
  json taken = json::object();
  json page_saw = json::array();
  int drags = 0;
  for (const Case& c : cases) {
    taken[c.id] = c.drags;
    if (c.drags) {
      ++drags;
    } else {
      page_saw.push_back(c.id);
    }
  }
  // Of the extra presses only the double click is taken.
  taken["double"] = true;
  taken["middle"] = false;
  taken["triple"] = false;
  // Pushed twice, for the middle button press and the triple click, which the page sees in that
  // order after the table's presses.
  page_saw.push_back("empty-region");
  page_saw.push_back("empty-region");
  EXPECT_EQ(found["taken"], taken);
  EXPECT_EQ(found["pageSaw"], page_saw);

  // The commands are sent without the page waiting for them, so they may arrive after its report.
  // Ten drags and one maximize make eleven; waiting for at least that many lets a surplus end the
  // wait and then fail the exact count below.
  ASSERT_TRUE(
      spin_until([&] { return this->requests.size() >= static_cast<std::size_t>(drags) + 1; }));
  const auto count = [&](std::string_view command) {
    return std::count_if(this->requests.begin(), this->requests.end(),
                         [&](const SentRequest& r) { return r.command == command; });
  };
  EXPECT_EQ(count("plugin:window|start_dragging"), drags);
  EXPECT_EQ(count("plugin:window|internal_toggle_maximize"), 1);
  EXPECT_EQ(this->requests.size(), static_cast<std::size_t>(drags) + 1);
}

// The page replaces, wraps or poisons everything the bridge might call, records every text
// its hooks get to see, and reports them. Invocations must still work and the key must not be
// among the texts.
inline constexpr std::string_view kSabotage = R"js(
  const S = {
    fetch: window.fetch.bind(window), stringify: JSON.stringify, parse: JSON.parse, apply: Reflect.apply,
    defineProperty: Object.defineProperty, names: Object.getOwnPropertyNames,
    descriptor: Object.getOwnPropertyDescriptor, then: Promise.prototype.then,
    values: Array.prototype[Symbol.iterator], forEach: Headers.prototype.forEach,
    isView: ArrayBuffer.isView, ArrayBuffer, Uint8Array, decoder: new TextDecoder(),
    headersPrototype: Headers.prototype, Node, visited: new WeakSet(), has: WeakSet.prototype.has,
    add: WeakSet.prototype.add,
  };
  const map = new Map([['k', 'v']]);
  const seen = [];
  let busy = false;
  let done = false;
  function collect(v, depth) {
    if (typeof v === 'string') { seen[seen.length] = v; return; }
    if (v === null || typeof v !== 'object' || depth > 3 || v === window || v instanceof S.Node) return;
    if (S.apply(S.has, S.visited, [v])) return;
    S.apply(S.add, S.visited, [v]);
    try {
      S.apply(S.forEach, v, [(value, name) => { seen[seen.length] = name + ': ' + value; }]);
      return;
    } catch (e) {}
    if (v instanceof S.ArrayBuffer || S.isView(v)) {
      seen[seen.length] = S.decoder.decode(v);
      return;
    }
    const names = S.names(v);
    for (let i = 0; i < names.length; i++) {
      const d = S.descriptor(v, names[i]);
      if (d && 'value' in d) collect(d.value, depth + 1);
    }
  }
  function note(v) {
    if (busy || done) return;
    busy = true;
    try { collect(v, 0); } catch (e) {} finally { busy = false; }
  }
  const wrap = (owner, name, make) => {
    const original = owner[name];
    S.defineProperty(owner, name, { value: make(original), writable: true, configurable: true });
  };
  const recordAndCall = (original) => function (...args) { note(this); note(args); return S.apply(original, this, args); };

  wrap(window, 'fetch', () => function (...args) { note(args); return new Promise(() => {}); });
  wrap(JSON, 'stringify', () => function (...args) { note(args); return '{}'; });
  wrap(JSON, 'parse', recordAndCall);
  wrap(window, 'Headers', () => function (...args) { note(args); throw new TypeError('no Headers'); });
  for (const name of ['get', 'set', 'append', 'has', 'forEach']) wrap(S.headersPrototype, name, recordAndCall);
  for (const name of ['json', 'text', 'arrayBuffer']) wrap(Response.prototype, name, recordAndCall);
  for (const name of ['assign', 'create', 'keys', 'entries', 'fromEntries', 'freeze'])
    wrap(Object, name, recordAndCall);
  wrap(Object, 'defineProperty', () => function (...args) { note(args); return args[0]; });
  wrap(Reflect, 'apply', recordAndCall);
  wrap(Function.prototype, 'call', () => function (thisArg, ...rest) { note(rest); return S.apply(this, thisArg, rest); });
  wrap(Function.prototype, 'apply', recordAndCall);
  wrap(Promise.prototype, 'then', () => function (onFulfilled, onRejected) {
    return S.apply(S.then, this, [(v) => { note(v); return onFulfilled ? onFulfilled(v) : v; }, onRejected]);
  });
  wrap(Array.prototype, Symbol.iterator, () => function () { note(this); return S.apply(S.values, this, []); });
  wrap(String.prototype, 'toLowerCase', recordAndCall);
  wrap(Map.prototype, 'get', () => function () { return undefined; });
  wrap(Map.prototype, 'set', () => function () { return this; });
  S.defineProperty(Map, Symbol.hasInstance, { value: (v) => { note(v); return false; } });
  wrap(crypto, 'getRandomValues', () => (array) => array);
  wrap(console, 'warn', () => (...args) => note(args));
  for (const name of ['headers', 'body', 'method', 'toJSON', '__ORVEK_TO_IPC_KEY__', 'then',
                      '__ORVEK_INVOKE_KEY__', 'signal', 'mode', 'credentials', 'cmd', 'payload',
                      Symbol.iterator]) {
    S.defineProperty(Object.prototype, name, {
      configurable: true,
      // A member the bridge calls when present hands the object back unchanged.
      get() { note(this); return name === '__ORVEK_TO_IPC_KEY__' ? function () { return this; } : undefined; },
      set(v) { S.defineProperty(this, name, { value: v, writable: true, enumerable: true, configurable: true }); },
    });
  }

  const I = window.__ORVEK_INTERNALS__;
  const show = (v) => (v instanceof S.ArrayBuffer ? S.apply(Array.from, Array, [new S.Uint8Array(v)]) : v);
  Promise.all([
    I.invoke('plugin:test|echo', { v: 'x', m: map },
             { headers: { 'Orvek-Invoke-Key': 'forged', 'orvek-callback': '1', 'X-Page': 'p' } }),
    I.invoke('plugin:test|bytes', new S.Uint8Array([5])),
  ]).then((results) => {
    done = true;
    S.fetch('/report', { method: 'POST', body: S.stringify({ results: results.map(show), seen }) });
  });
)js";

// A plain array payload is a byte list; one holding anything else must not be sent changed.
TYPED_TEST_P(PageScriptsTest, ArrayPayloadsThatAreNotBytesAreRefusedOnBothTransports) {
  // The warm-up call settles first, so on the blocked page the switch to the message channel is
  // over before the batch starts. Seven bad lists follow, and then [0, 255], the two ends of the
  // permitted range, which must still go through.
  const std::string script = R"js(
    const I = window.__ORVEK_INTERNALS__;
    const bad = [['a', 300, -1], [300], [-1], [1, 1.5], [0, NaN], [null], ['7']];
    I.invoke('plugin:test|echo', { warm: 1 }).then(() => Promise.allSettled(
        bad.map((p) => I.invoke('plugin:test|bytes', p)).concat([I.invoke('plugin:test|bytes', [0, 255])])))
      .then((results) => report(results.map((r) => r.status === 'rejected' ? r.reason : 'sent')));
  )js";
  // One reason per bad list, in order, naming the first offending index: ['a', 300, -1] fails at
  // 0, while [1, 1.5] and [0, NaN] fail at 1 because the element before is a valid byte. Null and
  // the string '7' are refused and not converted to numbers.
  const json expected = {"array payload element 0 is not a byte (an integer from 0 to 255)",
                         "array payload element 0 is not a byte (an integer from 0 to 255)",
                         "array payload element 0 is not a byte (an integer from 0 to 255)",
                         "array payload element 1 is not a byte (an integer from 0 to 255)",
                         "array payload element 1 is not a byte (an integer from 0 to 255)",
                         "array payload element 0 is not a byte (an integer from 0 to 255)",
                         "array payload element 0 is not a byte (an integer from 0 to 255)",
                         "sent"};
  // Without the echo the warm-up call would never settle on the blocked page, and the batch behind
  // it would not start.
  this->echo_messages = true;
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "message channel" : "custom scheme");
    ASSERT_NE(this->open_on_transport(page(script), blocked), nullptr);
    EXPECT_EQ(this->next_report_json(), expected);
    // Only the warm-up call and the byte list were sent.
    EXPECT_EQ((blocked ? this->messages.size() : this->requests.size()), 2u);
    // The size expectation above does not stop the test, so it is checked again before indexing.
    // The byte list is second because it was sent only after the warm-up was answered.
    if (!blocked && this->requests.size() == 2) {
      // The length is given because the literal begins with a zero byte, which would otherwise end
      // the string at once.
      EXPECT_EQ(this->requests[1].body, std::string("\x00\xff", 2));
    }
  }
}

// Runs the tampering script against both transports. The results show that invocations still work,
// the page's record of everything its hooks saw shows what leaked, and the native side shows what
// was really sent.
TYPED_TEST_P(PageScriptsTest, PageThatReplacesBuiltinsNeitherSeesTheKeyNorBreaksInvoke) {
  const std::string script(kSabotage);
  this->echo_messages = true;
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "message channel" : "custom scheme");
    // The document is put together without page(), since the script sends its own report through
    // the fetch it saved before replacing the built-ins.
    ASSERT_NE(
        this->open_on_transport(
            "<!doctype html><html><body><script>" + script + "</script></body></html>", blocked),
        nullptr);
    auto report = this->server.next_report();
    ASSERT_TRUE(report.has_value()) << "the page did not report";
    // The raw report is searched before it is parsed, so the key is found wherever it may appear,
    // even in the middle of a longer recorded text.
    EXPECT_EQ(report->find(this->key), std::string::npos) << *report;
    const json found = json::parse(*report, nullptr, false);
    // The page's JSON.stringify returns {} for everything and its Map no longer passes instanceof,
    // so getting the Map's entry back shows that the transport used neither.
    EXPECT_EQ(found["results"], json::parse(R"([{"v": "x", "m": {"k": "v"}}, [5]])"));
    // Shows that the hooks did record something; with an empty record, the key's absence would
    // prove nothing.
    EXPECT_FALSE(found["seen"].empty());

    if (blocked) {
      ASSERT_EQ(this->messages.size(), 2u);
      for (const std::string& text : this->messages) {
        const json message = json::parse(text, nullptr, false);
        EXPECT_EQ(message["__ORVEK_INVOKE_KEY__"], this->key) << text;
        // The page's getRandomValues hands arrays back unfilled, so ids drawn through it could
        // come out equal.
        EXPECT_NE(message["callback"], message["error"]) << text;
      }
    } else {
      ASSERT_EQ(this->requests.size(), 2u);
      for (const SentRequest& request : this->requests) {
        // The page passed its own value, forged, under this header name, and the transport's must
        // win. The same goes for the callback id below, where the page offered 1.
        EXPECT_EQ(request.headers.at("orvek-invoke-key"), this->key) << request.command;
        EXPECT_NE(request.headers.at("orvek-callback"), request.headers.at("orvek-error"));
        EXPECT_NE(request.headers.at("orvek-callback"), "1");
        if (request.command == "plugin:test|echo") {
          // A header that the transport does not use itself must still be passed on from the
          // page's options.
          EXPECT_EQ(request.headers.at("x-page"), "p");
        }
      }
    }
  }
}

TYPED_TEST_P(PageScriptsTest, EventDispatchCallsListedListenersInOrder) {
  // The page first calls both functions with no registry present, which must not throw, and then
  // builds one by hand: an object per event with entries keyed by listener id. The registry has to
  // be complete before 'ready' is reported, as the native side dispatches right after it.
  ASSERT_NE(this->open(page(R"js(
    const I = window.__ORVEK_INTERNALS__;
    const dispatch = window.__internal_unstable_listeners_function_id__;
    const unregister = window.__ORVEK_EVENT_PLUGIN_INTERNALS__.unregisterListener;
    // Before any listen: no registry yet.
    let threw = false;
    try {
      dispatch({ event: 'tick', payload: 0 }, [3]);
      unregister('tick', 3);
    } catch (e) {
      threw = String(e);
    }
    const got = [];
    const registry = Object.create(null);
    registry.tick = Object.create(null);
    registry.tick['3'] = { target: { kind: 'Any' }, handlerId: I.transformCallback((d) => got.push(['a', d.event, d.id, d.payload])) };
    registry.tick['5'] = { target: { kind: 'Any' }, handlerId: I.transformCallback((d) => got.push(['b', d.event, d.id, d.payload])) };
    Object.defineProperty(window, '__internal_unstable_listeners_object_id__', { value: registry });
    window.finish = () => report({ threw, got });
    report('ready');
  )js")),
            nullptr);
  ASSERT_EQ(this->server.next_report(), "ready");
  // As the native side delivers events, then the page unregistering one listener (and two it
  // never had).
  constexpr std::string_view kDispatch =
      "(function () { const fn = window['__internal_unstable_listeners_function_id__']; "
      "fn && fn({event: '{event}', payload: {payload}}, {ids}) })();";
  // Fills in the template; tick, {"n":1} and [5,3,9] give a call of fn({event: 'tick', payload:
  // {"n":1}}, [5,3,9]). The values become script text as they are, so the payload and ids must be
  // valid literals and the event name must fit inside single quotes.
  const auto dispatch = [&](std::string event, std::string payload, std::string ids) {
    std::string script(kDispatch);
    script = bridge::replace_all(script, "{event}", event);
    script = bridge::replace_all(script, "{payload}", payload);
    return bridge::replace_all(script, "{ids}", ids);
  };
  // Joined into one script so that the steps run in this order and finish() reports last. Ids 5
  // and 3 are called and 9, which has no entry, is skipped; the event called other has no
  // listeners at all. Once 3 is unregistered, the last dispatch to [3,5] reaches only 5.
  this->view->evaluate_script(dispatch("tick", R"({"n":1})", "[5,3,9]") +
                              dispatch("other", "null", "[3]") +
                              "__ORVEK_EVENT_PLUGIN_INTERNALS__.unregisterListener('tick', 3);"
                              "__ORVEK_EVENT_PLUGIN_INTERNALS__.unregisterListener('tick', 42);"
                              "__ORVEK_EVENT_PLUGIN_INTERNALS__.unregisterListener('nope', 1);" +
                              dispatch("tick", "2", "[3,5]") + "finish();");
  const json found = this->next_report_json();
  EXPECT_EQ(found["threw"], false);
  // Listener b comes before a, although a was registered first, because the order follows the id
  // list in the dispatch. Each handler is also given its own listener id.
  EXPECT_EQ(found["got"], json::parse(R"([["b", "tick", 5, {"n": 1}], ["a", "tick", 3, {"n": 1}],
                                          ["b", "tick", 5, 2]])"));
}

// A new TYPED_TEST_P has to be added to this list as well; GoogleTest stops with an error over a
// test that is defined but not named here.
REGISTER_TYPED_TEST_SUITE_P(PageScriptsTest, GlobalsAreFixedAndRenderedForTheProfile,
                            InvokeFromTheFirstInlineScriptRoundTrips,
                            BlockedSchemeFallsBackToTheMessageChannelForTheRestOfTheDocument,
                            DragRegionsStartDragsAndToggleMaximize,
                            ArrayPayloadsThatAreNotBytesAreRefusedOnBothTransports,
                            PageThatReplacesBuiltinsNeitherSeesTheKeyNorBreaksInvoke,
                            EventDispatchCallsListedListenersInOrder);

}  // namespace ovu::engine_test::page_scripts
