/*
 * Sends commands over the two paths a page has, the request endpoint and the posted message, and
 * compares the outcome with exact texts. A Harness supplies a fake web view and valid requests or
 * messages, which a test then spoils in one place or uses as they are. An endpoint call yields an
 * answer, or none when the key is wrong; a posted message yields scripts, which take_evaluated
 * hands over. The counter h.test->calls tells whether a command ran. Answers given later reach
 * their receiver when the backend runs its pending work, so such tests must call run_pending
 * before they look.
 */
#include <gtest/gtest.h>

#include <functional>

#include "bridge/invoke.hpp"
#include "bridge/wire.hpp"
#include "bridge_harness.hpp"

namespace ovu::testing {
namespace {

using bridge::callback_script;

// Removes the entries with this name in any letter case before it appends the new one, so a
// request never ends up with two values for a header. With nullopt nothing is appended, which
// makes the header missing. A replaced header moves to the end of the list.
void set_header(SchemeRequest& request, std::string_view name, std::optional<std::string> value) {
  std::erase_if(request.headers, [&](const auto& h) { return bridge::iequals(h.first, name); });
  if (value) request.headers.emplace_back(std::string(name), std::move(*value));
}

// One deviation from a valid request and the exact refusal it must cause. Because change starts
// from a request that would be accepted, the expected text can be traced to that deviation alone.
struct EndpointCase {
  std::string label;
  std::function<void(SchemeRequest&)> change;
  int status;
  std::string body;
};

// Each failing step answers with its own text; earlier steps win over later ones.
TEST(InvokeEndpoint, RefusesMalformedRequestsWithTheFirstFailingStep) {
  // The returned function keeps name as a view and runs long after this call, so the name must
  // live in lasting storage. The string literals passed here do.
  auto drop = [](std::string_view name) {
    return [name](SchemeRequest& r) { set_header(r, name, std::nullopt); };
  };
  // The value is captured as a string of its own and copied again for set_header, so the function
  // can be run more than once.
  auto set = [](std::string_view name, std::string value) {
    return [name, value](SchemeRequest& r) { set_header(r, name, value); };
  };
  // The numeric cases mark the edges of an unsigned 32-bit id: 4294967296 is 2^32, one more than
  // the largest id, and a plus sign needs digits after it. A space or a hexadecimal prefix is
  // refused as well. A JSON content type with a parameter is not treated as plain JSON.
  const std::vector<EndpointCase> cases = {
      {"GET", [](SchemeRequest& r) { r.method = "GET"; }, 405, "only POST and OPTIONS are allowed"},
      {"lower-case post", [](SchemeRequest& r) { r.method = "post"; }, 405,
       "only POST and OPTIONS are allowed"},
      {"json with charset", set("Content-Type", "application/json; charset=utf-8"), 500,
       "content type application/json; charset=utf-8 is not implemented"},
      {"text/plain", set("Content-Type", "text/plain"), 500,
       "content type text/plain is not implemented"},
      {"not a media type", set("Content-Type", "json"), 500, "unknown content type"},
      {"all four missing",
       [&](SchemeRequest& r) {
         // With four headers gone at once, the expected text names the key, which shows that it is
         // looked for before the other three.
         for (auto n : {"Orvek-Invoke-Key", "Origin", "Orvek-Callback", "Orvek-Error"}) drop(n)(r);
       },
       500, "missing Orvek-Invoke-Key header"},
      {"key not visible", set("Orvek-Invoke-Key", "abc\x01"), 500,
       "Orvek invoke key header value must be a string"},
      {"origin missing", drop("Origin"), 500, "missing Origin header"},
      {"origin not visible", set("Origin", "https://caf\xc3\xa9.test"), 500,
       "Origin header value must be a string"},
      {"origin relative", set("Origin", "/index.html"), 500, "Origin header is not a valid URL"},
      {"origin bad port", set("Origin", "https://a.test:99999"), 500,
       "Origin header is not a valid URL"},
      {"callback missing", drop("Orvek-Callback"), 500, "missing Orvek-Callback header"},
      {"callback not visible", set("Orvek-Callback", "1\x7f"), 500,
       "Orvek callback header value must be a string"},
      {"callback negative", set("Orvek-Callback", "-1"), 500,
       "Orvek callback header value must be a numeric string"},
      {"callback empty", set("Orvek-Callback", ""), 500,
       "Orvek callback header value must be a numeric string"},
      {"callback 2^32", set("Orvek-Callback", "4294967296"), 500,
       "Orvek callback header value must be a numeric string"},
      {"callback plus only", set("Orvek-Callback", "+"), 500,
       "Orvek callback header value must be a numeric string"},
      {"callback with space", set("Orvek-Callback", " 1"), 500,
       "Orvek callback header value must be a numeric string"},
      {"error missing", drop("Orvek-Error"), 500, "missing Orvek-Error header"},
      {"error not visible", set("Orvek-Error", "\x1b"), 500,
       "Orvek error header value must be a string"},
      {"error not numeric", set("Orvek-Error", "0x10"), 500,
       "Orvek error header value must be a numeric string"},
  };
  Harness h;
  auto& view = h.open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh valid request for each case keeps one case's change from leaking into the next,
    // although the harness and the view are shared.
    auto request = h.invoke_request("plugin%3Atest%7Cecho");
    c.change(request);
    auto answer = view.request("ipc", request);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(text_of(answer->body), c.body);
    EXPECT_EQ(header_of(*answer, "Content-Type"), "text/plain");
    // Refusals need the cross-origin headers too: without them a browser hides the status and text
    // from a page of another origin.
    EXPECT_EQ(header_of(*answer, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(header_of(*answer, "Access-Control-Expose-Headers"), "Orvek-Response");
  }
  // The counter runs on through the whole table, so zero here means that no case got as far as the
  // command.
  EXPECT_EQ(h.test->calls, 0);
}

TEST(InvokeEndpoint, BadJsonBodyAnswersWithTheParserDescription) {
  Harness h;
  auto& view = h.open();
  auto request = h.invoke_request("plugin%3Atest%7Cecho");
  // After the opening brace JSON needs a quoted name or a closing brace, so the parser fails at
  // the x.
  request.body = {'{', 'x'};
  auto answer = read_answer(view.request("ipc", request));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  // The words "parse error" come from the description. The library's bracketed prefix spells it
  // with an underscore, so this check cannot be met by the prefix, which the next check forbids.
  EXPECT_NE(answer->body.find("parse error"), std::string::npos) << answer->body;
  EXPECT_EQ(answer->body.find("[json.exception"), std::string::npos) << answer->body;
}

TEST(InvokeEndpoint, OptionsAnswersEmptyWithAllowHeaders) {
  Harness h;
  auto& view = h.open();
  SchemeRequest request;
  // A preflight names the headers of the coming call but does not carry their values. The request
  // therefore has no key and no ids, and must be answered before those are checked.
  request.method = "OPTIONS";
  request.uri = h.endpoint("anything");
  auto answer = view.request("ipc", request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(answer->body.empty());
  EXPECT_EQ(header_of(*answer, "Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(header_of(*answer, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header_of(*answer, "Access-Control-Expose-Headers"), "Orvek-Response");
  // Not kept by the engine: a kept answer lets a later call overtake an earlier one.
  EXPECT_EQ(header_of(*answer, "Access-Control-Max-Age"), "0");
}

// What reaches the command: the decoded command text, the ids and the body by content type.
TEST(InvokeEndpoint, DecodesAcceptedRequests) {
  for (auto profile : {Profile::windows, Profile::linux}) {
    SCOPED_TRACE(platform::platform_name(profile));
    Harness h(profile);
    auto& view = h.open();

    // Header names in any case; "+12" is 12; JSON with an empty body is the empty object.
    auto request = h.invoke_request("plugin%3Atest%7Cecho");
    request.headers = {{"content-type", "application/json"},
                       {"orvek-callback", "+12"},
                       {"ORVEK-ERROR", "4294967295"},
                       {"orvek-invoke-key", std::string(kKey)},
                       {"origin", "HTTPS://App.Example.Test:443"}};
    request.body.clear();
    auto answer = read_answer(view.request("ipc", request));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->response, "ok");
    EXPECT_EQ(answer->content_type, "application/json");
    auto echoed = json::parse(answer->body);
    EXPECT_EQ(echoed["command"], "plugin:test|echo");
    EXPECT_EQ(echoed["callback"], 12);
    // This is 2^32 - 1, the largest id that fits. The next number up is refused in the table of
    // malformed requests.
    EXPECT_EQ(echoed["error"], 4294967295u);
    EXPECT_EQ(echoed["body"], json::object());
    // The origin arrives as a normalised URL: scheme and host in lower case, the default port 443
    // dropped and an empty path written as a slash.
    EXPECT_EQ(echoed["origin"], "https://app.example.test/");

    // Each call is judged by its own Origin, whatever the calls before it on this web view sent:
    // the commands are granted to the application's own origin only.
    const std::pair<const char*, const char*> origins[] = {
        {"https://app.example.test/x", "https://app.example.test/x"},
        {"http://127.0.0.1:8080", nullptr},
        {"/index.html", nullptr},
        {"https://app.example.test/x", "https://app.example.test/x"}};
    // A null second member means a refusal, and the first character of the address tells which
    // kind. The last row repeats the first to show that the refusals in between leave nothing
    // behind.
    for (const auto& [given, seen] : origins) {
      SCOPED_TRACE(given);
      // The list above holds this header as "origin". The match ignores case, so the old value is
      // replaced and not joined by a second one.
      set_header(request, "Origin", given);
      answer = read_answer(view.request("ipc", request));
      ASSERT_TRUE(answer);
      if (seen != nullptr) {
        EXPECT_EQ(json::parse(answer->body)["origin"], seen);
      } else if (given[0] == '/') {
        // An address that cannot be read is a malformed request: status 500 and plain text.
        EXPECT_EQ(answer->status, 500);
        EXPECT_EQ(answer->body, "Origin header is not a valid URL");
      } else {
        // A well-formed but foreign origin gets past the header checks and is stopped by the
        // access rules. That refusal takes the form of a command error, so its text is a JSON
        // string with quotes around it.
        EXPECT_EQ(answer->response, "error");
        EXPECT_EQ(answer->body, "\"Command plugin:test|echo not allowed by ACL\"");
      }
    }

    // No Content-Type: the body is raw bytes.
    request = h.invoke_request("plugin%3Atest%7Cecho");
    set_header(request, "Content-Type", std::nullopt);
    // These bytes are not JSON, so getting them back as numbers shows that no parser touched the
    // body.
    request.body = {1, 2, 250};
    answer = read_answer(view.request("ipc", request));
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(answer->body)["bytes"], json::array({1, 2, 250}));

    // A content type that is not visible ASCII counts as missing.
    set_header(request, "Content-Type", "application/json\x01");
    answer = read_answer(view.request("ipc", request));
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(answer->body)["bytes"], json::array({1, 2, 250}));
  }
}

// Success and failure of a command both travel with status 200; the response field tells them
// apart, and the content type tells JSON from raw bytes. In these tests status 500 stands for
// requests the endpoint itself turned down.
TEST(InvokeEndpoint, AnswersEachResponseForm) {
  Harness h;
  auto& view = h.open();
  auto answer = read_answer(
      view.request("ipc", h.invoke_request("plugin%3Atest%7Craw_json", {{"text", "null"}})));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->response, "ok");
  EXPECT_EQ(answer->content_type, "application/json");
  EXPECT_EQ(answer->body, "null");

  answer =
      read_answer(view.request("ipc", h.invoke_request("plugin%3Atest%7Cbytes", {{"count", 3}})));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->response, "ok");
  EXPECT_EQ(answer->content_type, "application/octet-stream");
  // The command fills its result with bytes of value 7, so a count of 3 gives three of them, sent
  // as they are and not as a JSON array.
  EXPECT_EQ(answer->body, std::string("\x07\x07\x07"));

  answer = read_answer(
      view.request("ipc", h.invoke_request("plugin%3Atest%7Cfail", {{"value", "it broke"}})));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->response, "error");
  EXPECT_EQ(answer->content_type, "application/json");
  EXPECT_EQ(answer->body, "\"it broke\"");

  // A result that cannot be written as JSON turns into an error.
  answer = read_answer(view.request("ipc", h.invoke_request("plugin%3Atest%7Cbad_utf8")));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->response, "error");
  EXPECT_NE(answer->body.find("UTF-8"), std::string::npos) << answer->body;
}

TEST(InvokeEndpoint, CommandPathIsPercentDecodedWithReplacementCharacters) {
  struct Case {
    std::string_view uri_path;
    std::string_view command;
  };
  // An escape that yields invalid UTF-8 becomes U+FFFD, whose bytes are EF BF BD: the lone FF
  // between x and y turns into one such character. A percent sign without two hexadecimal digits
  // after it stays in the text. Unescaped colons and bars are accepted, so both spellings of the
  // echo command give the same name.
  const Case cases[] = {
      {"plugin%3Atest%7Cecho", "plugin:test|echo"},
      {"plugin:test|echo", "plugin:test|echo"},
      {"a%2Fb%20c", "a/b c"},
      {"x%FFy", "x\xEF\xBF\xBDy"},
      {"%E2%82", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
      {"100%", "100%"},
      {"%zz", "%zz"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uri_path));
    // The path below is a view, so the address is kept in a variable that outlives it.
    const std::string uri = "http://ipc.localhost/" + std::string(c.uri_path);
    std::string_view path = bridge::address_path(uri);
    // The path starts with its slash even when nothing follows, so there is a character to remove
    // in the empty case too.
    path.remove_prefix(1);
    EXPECT_EQ(bridge::percent_decode_lossy(path), c.command);
  }
  // Query and fragment are cut off before decoding, and an address without a path counts as the
  // root path.
  EXPECT_EQ(bridge::address_path("ipc://localhost/a?b#c"), "/a");
  EXPECT_EQ(bridge::address_path("http://ipc.localhost"), "/");

  // End to end: the refusal names the decoded text.
  Harness h;
  auto& view = h.open();
  auto answer = read_answer(view.request("ipc", h.invoke_request("plugin%3Anope%7Cx%FF")));
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::parse(answer->body), "Command plugin:nope|x\xEF\xBF\xBD not allowed by ACL");
}

// A wrong key gets no answer at all, and the diagnostic names neither key.
TEST(InvokeKey, MismatchDropsTheInvocationSilentlyOnBothPaths) {
  Harness h;
  auto& view = h.open();
  // Twenty characters is the length of a generated key, so this one differs in content and not in
  // size. Other lengths are tried further down.
  const std::string wrong = "zzzzzzzzzzzzzzzzzzzz";

  auto request = h.invoke_request("plugin%3Atest%7Cecho");
  set_header(request, "Orvek-Invoke-Key", wrong);
  ::testing::internal::CaptureStderr();
  auto answer = view.request("ipc", request);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answer.has_value());
  EXPECT_EQ(err, "bad __ORVEK_INVOKE_KEY__ value received in ipc message\n");

  ::testing::internal::CaptureStderr();
  // The flag before the key is the blocked flag, written out because the key follows it in the
  // parameter list.
  view.post_message(Harness::message("plugin:test|echo", json::object(), true, wrong),
                    std::string(kFrontend));
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "bad __ORVEK_INVOKE_KEY__ value received in ipc message\n");
  EXPECT_TRUE(view.evaluated().empty());

  // A key that is a prefix of the right one, and an empty one, are wrong too.
  for (std::string key : {std::string(kKey.substr(0, 19)), std::string()}) {
    // A comparison that stopped at the end of the given text would accept both the 19-character
    // prefix and the empty key.
    set_header(request, "Orvek-Invoke-Key", key);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(view.request("ipc", request).has_value());
    (void)::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(h.test->calls, 0);
}

// Covers one held answer from each path, then new calls from both, after the bridge was told that
// the web view is gone.
TEST(InvokeEndpoint, WebViewGoneAnswers500AndPendingAnswersAreDropped) {
  Harness h;
  auto& view = h.open();
  // Held by the command, answered after the web view went away.
  auto slot = view.send_request("ipc", h.invoke_request("plugin%3Atest%7Chold"));
  // Lets the queued work run, so that the responder is in the held list before it is counted.
  h.backend.run_pending();
  ASSERT_EQ(h.test->held.size(), 1u);
  view.post_message(Harness::message("plugin:test|hold", json::object()), std::string(kFrontend));
  ASSERT_EQ(h.test->held.size(), 2u);

  // Must come before the answers are given, since the point is that they find no web view. The
  // fake view object itself stays alive and is still used below.
  h.bridge->webview_destroyed(view);
  for (auto& responder : h.test->held) responder.respond(bridge::InvokeResponse::ok_json("1"));
  // Without this run the empty slot would prove nothing, because an answer given on any thread
  // waits for the main thread.
  h.backend.run_pending();
  EXPECT_FALSE(slot->has_value());
  EXPECT_TRUE(view.evaluated().empty());

  // A new request is still answered, with the reason, while the held one stays silent for good. A
  // posted message has no answer to carry the reason, so it leaves no script.
  auto answer = read_answer(view.request("ipc", h.invoke_request("plugin%3Atest%7Cecho")));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body, "failed to acquire webview reference");
  view.post_message(Harness::message("plugin:test|echo", json::object()), std::string(kFrontend));
  EXPECT_TRUE(view.evaluated().empty());
}

TEST(Responder, TakesOneAnswerFromAnyThreadAndDeliversOnTheMainThread) {
  FakeBackend backend;
  std::vector<std::string> delivered;
  bool on_main = false;
  // The callback writes to locals by reference, so they must live until the pending work has run.
  // Reading the outcome as JsonText throws for another form, which is fine for the ok_json answers
  // used here.
  bridge::Responder responder(backend.main_queue(), [&](bridge::InvokeResponse r) {
    on_main = backend.is_main_thread();
    delivered.push_back(std::get<bridge::JsonText>(r.outcome).text);
  });
  // Both answers come from the same thread, so their order is fixed: "1" is first and "2" must be
  // ignored.
  std::thread worker([&] {
    responder.respond(bridge::InvokeResponse::ok_json("1"));
    responder.respond(bridge::InvokeResponse::ok_json("2"));
  });
  // Joining first makes it certain that both answers were given, and lets the main thread read the
  // list without a race.
  worker.join();
  EXPECT_TRUE(delivered.empty());  // nothing until the main thread runs
  backend.run_pending();
  EXPECT_EQ(delivered, std::vector<std::string>{"1"});
  EXPECT_TRUE(on_main);
  EXPECT_FALSE(responder.pending());

  bridge::Responder dropped(backend.main_queue(),
                            [&](bridge::InvokeResponse) { delivered.push_back("x"); });
  // Discarding uses up the one answer. The later respond is ignored, and the list keeps its single
  // entry from above.
  dropped.discard();
  dropped.respond(bridge::InvokeResponse::ok_json("3"));
  backend.run_pending();
  EXPECT_EQ(delivered.size(), 1u);
}

// ---- message fallback ------------------------------------------------------------------------

TEST(Fallback, DeliversResultsAsCallbackScripts) {
  Harness h;
  auto& view = h.open();
  // The path and query matter: the command is expected to see the whole address, not just scheme
  // and host.
  const std::string page = std::string(kFrontend) + "some/page?x=1";

  // Object form; the origin is the posting document's address.
  view.post_message(Harness::message("plugin:test|echo", {{"a", 1}}), page);
  auto scripts = view.take_evaluated();
  ASSERT_EQ(scripts.size(), 1u);
  // 11 is the callback id that Harness::message puts in, and 22 is its error id, so the number in
  // a script shows which way the call ended.
  const std::string prefix = "window.__ORVEK_INTERNALS__.runCallback(11, ";
  ASSERT_TRUE(scripts[0].starts_with(prefix)) << scripts[0];
  auto echoed =
      json::parse(scripts[0].substr(prefix.size(), scripts[0].size() - prefix.size() - 1));
  EXPECT_EQ(echoed["body"], json({{"a", 1}}));
  EXPECT_EQ(echoed["origin"], page);

  // Array form, options left null.
  view.post_message(
      json::array({"plugin:test|raw_json", 11, 22, {{"text", "null"}}, nullptr, kKey}).dump(),
      page);
  // By position the array holds command, callback id, error id, payload, options and key. The
  // command's text null is written into the script unchanged.
  EXPECT_EQ(view.take_evaluated(),
            std::vector<std::string>{"window.__ORVEK_INTERNALS__.runCallback(11, null)"});

  // Errors go to the error callback; refusals too.
  view.post_message(Harness::message("plugin:test|fail", {{"value", "it's \"bad\""}}), page);
  view.post_message(Harness::message("plugin:window|set_size", json::object()), page);
  // Two messages were posted before this look, so the scripts are expected in posting order.
  // Inside the JSON string the double quotes are escaped and the apostrophe is not.
  EXPECT_EQ(
      view.take_evaluated(),
      (std::vector<std::string>{
          R"(window.__ORVEK_INTERNALS__.runCallback(22, "it's \"bad\""))",
          R"(window.__ORVEK_INTERNALS__.runCallback(22, "Command plugin:window|set_size not allowed by ACL"))"}));

  // Raw bytes without channels: an array of numbers.
  view.post_message(Harness::message("plugin:test|bytes", {{"count", 2}}), page);
  // The default message reports the custom scheme as blocked. When it is not, the same command's
  // bytes arrive as a buffer, as a later test shows.
  EXPECT_EQ(view.take_evaluated(),
            std::vector<std::string>{"window.__ORVEK_INTERNALS__.runCallback(11, [7,7])"});

  // A result that cannot be serialised reaches the error callback.
  view.post_message(Harness::message("plugin:test|bad_utf8", json::object()), page);
  scripts = view.take_evaluated();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_TRUE(scripts[0].starts_with("window.__ORVEK_INTERNALS__.runCallback(22, \""));
}

TEST(Fallback, MalformedMessagesReachTheConsoleOnly) {
  struct Case {
    std::string label;
    std::string text;
    std::string expected;  // exact console text; empty: only check the form
  };
  // Starting from a message that would be accepted, a case changes one member, and the expected
  // text names what is wrong with it.
  json base = json::parse(Harness::message("plugin:test|echo", json::object()));
  auto without = [&](const char* member) {
    json m = base;
    m.erase(member);
    return m.dump();
  };
  auto with = [&](const char* member, json value) {
    json m = base;
    m[member] = std::move(value);
    return m.dump();
  };
  // The texts separate two kinds of fault. A whole number outside the range, such as -1 or
  // 4294967296, is an invalid value; a fraction or a number in place of text is an invalid type.
  // An array must have all 6 elements, even where an object could leave out its options.
  const std::vector<Case> cases = {
      {"not json", "{nope", ""},
      {"no payload", without("payload"), "missing field `payload`"},
      {"no key", without("__ORVEK_INVOKE_KEY__"), "missing field `__ORVEK_INVOKE_KEY__`"},
      {"cmd not text", with("cmd", 5), "invalid type: integer `5`, expected a string"},
      {"negative callback", with("callback", -1), "invalid value: integer `-1`, expected u32"},
      {"callback 2^32", with("callback", 4294967296u),
       "invalid value: integer `4294967296`, expected u32"},
      {"fractional error id", with("error", 1.5),
       "invalid type: floating point `1.5`, expected u32"},
      {"bad header name", with("options", {{"headers", {{"bad name", "x"}}}}),
       "invalid header `bad name` `x`"},
      {"bad header value", with("options", {{"headers", {{"X-A", "line\nbreak"}}}}),
       "invalid header `X-A` `line\nbreak`"},
      {"short array", json::array({"plugin:test|echo", 1, 2}).dump(),
       "invalid length 3, expected an array of 6 elements"},
      {"a number", "42", "invalid type: integer `42`, expected struct Message"},
  };
  Harness h;
  auto& view = h.open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    view.post_message(c.text, std::string(kFrontend));
    auto scripts = view.take_evaluated();
    ASSERT_EQ(scripts.size(), 1u);
    ASSERT_TRUE(scripts[0].starts_with("console.error(\"")) << scripts[0];
    ASSERT_TRUE(scripts[0].ends_with("\")"));
    // The text before the opening quote is 14 characters long, and one parenthesis follows the
    // closing quote. For console.error("ab"), 19 characters long, this takes 4 from position 14:
    // the quoted text, which the parser then unescapes.
    auto text = json::parse(scripts[0].substr(14, scripts[0].size() - 15)).get<std::string>();
    if (!c.expected.empty()) {
      EXPECT_EQ(text, c.expected);
    } else {
      EXPECT_FALSE(text.empty());
    }
  }
  EXPECT_EQ(h.test->calls, 0);

  // A document address that is not absolute: ignored altogether.
  view.post_message(Harness::message("plugin:test|echo", json::object()), "about");
  // The message itself is valid, so the address alone decides. Unlike the cases above, not even
  // the console hears of it.
  EXPECT_TRUE(view.evaluated().empty());
}

TEST(Fallback, PassesHeadersAndKeepsValidOnes) {
  Harness h;
  auto& view = h.open();
  auto json_message = json::parse(Harness::message("plugin:__ORVEK_CHANNEL__|fetch", nullptr));
  // Nothing was queued in this harness, so the lookup of this largest possible id must fail, and
  // its error is what reaches callback 22.
  json_message["options"]["headers"] = {{"Orvek-Channel-Id", "4294967295"}};
  view.post_message(json_message.dump(), std::string(kFrontend));
  // The header reached the fetch command, which looked the id up.
  EXPECT_EQ(
      view.take_evaluated(),
      std::vector<std::string>{R"(window.__ORVEK_INTERNALS__.runCallback(22, "data not found"))"});
}

// On the fallback a long object or array is inlined as JSON.parse('…') beyond 10240 bytes.
TEST(Fallback, LongStructuredResultsUseJsonParseBeyond10240Bytes) {
  Harness h;
  auto& view = h.open();
  auto result_of_size = [](std::size_t size, char first) {
    // {"k":"…'\…"} or ["…"] padded to the exact size.
    std::string text = first == '{' ? R"({"k":"'\\)" : R"(["'\\)";
    const std::string tail = first == '{' ? "\"}" : "\"]";
    // For the object the start takes 9 bytes and the tail 2, so a size of 10240 needs 10229
    // letters. For the array they take 5 and 2, which leaves 10233.
    text += std::string(size - text.size() - tail.size(), 'a');
    return text + tail;
  };
  for (char first : {'{', '['}) {
    // Neighbouring sizes pin the limit exactly: 10240 is the last inline size and 10241 the first
    // one wrapped.
    for (std::size_t size : {std::size_t{10240}, std::size_t{10241}}) {
      SCOPED_TRACE(std::to_string(size) + first);
      const std::string text = result_of_size(size, first);
      ASSERT_EQ(text.size(), size);
      view.post_message(Harness::message("plugin:test|raw_json", {{"text", text}}),
                        std::string(kFrontend));
      auto scripts = view.take_evaluated();
      ASSERT_EQ(scripts.size(), 1u);
      EXPECT_EQ(scripts[0], callback_script(11, text));
      if (size == 10240) {
        EXPECT_EQ(scripts[0], "window.__ORVEK_INTERNALS__.runCallback(11, " + text + ")");
      } else {
        EXPECT_TRUE(
            scripts[0].starts_with("window.__ORVEK_INTERNALS__.runCallback(11, "
                                   "JSON.parse('"));
        // Quote and backslash are escaped: ' becomes \' and \\ becomes \\\\.
        EXPECT_NE(scripts[0].find(R"(\'\\\\)"), std::string::npos);
      }
    }
  }
  // A long text that is neither object nor array stays inline.
  const std::string long_string = "\"" + std::string(20000, 'a') + "\"";
  // With its quotes this is 20002 bytes, far beyond the limit, so the form of the value and not
  // its length keeps it inline.
  EXPECT_EQ(callback_script(3, long_string),
            "window.__ORVEK_INTERNALS__.runCallback(3, " + long_string + ")");
}

// Without the custom-scheme failure flag, objects, arrays and bytes travel as one-message
// channels: small ones directly, large ones through the queue.
TEST(Fallback, ChannelAllowedResultsTravelAsChannels) {
  Harness h;
  auto& view = h.open();
  auto post = [&](std::string_view cmd, const json& payload) {
    view.post_message(Harness::message(cmd, payload, /*blocked=*/false), std::string(kFrontend));
    return view.take_evaluated();
  };
  EXPECT_EQ(post("plugin:test|raw_json", {{"text", "[1]"}}),
            std::vector<std::string>{"window.__ORVEK_INTERNALS__.runCallback(11, [1])"});
  EXPECT_EQ(post("plugin:test|raw_json", {{"text", "\"s\""}}),
            std::vector<std::string>{"window.__ORVEK_INTERNALS__.runCallback(11, \"s\")"});
  // A page gets a real ArrayBuffer here, while the blocked form of the same call gives it a plain
  // array of numbers.
  EXPECT_EQ(post("plugin:test|bytes", {{"count", 2}}),
            std::vector<std::string>{
                "window.__ORVEK_INTERNALS__.runCallback(11, new Uint8Array([7,7]).buffer)"});

  // With both brackets the text is 8192 bytes, which is large enough to go through the queue.
  auto large = post("plugin:test|raw_json", {{"text", "[" + std::string(8190, '1') + "]"}});
  ASSERT_EQ(large.size(), 1u);
  // The script makes the page fetch the data by id and pass it to callback 11. The id is left out
  // of the comparison, so the text is checked on both sides of it. A failed fetch goes to the
  // console.
  EXPECT_TRUE(
      large[0].starts_with("window.__ORVEK_INTERNALS__.invoke('plugin:__ORVEK_CHANNEL__|"
                           "fetch', null, { headers: { 'Orvek-Channel-Id': '"))
      << large[0];
  EXPECT_TRUE(large[0].ends_with(
      "' } }).then((response) => window.__ORVEK_INTERNALS__.runCallback(11, response))"
      ".catch(console.error)"));
}

// For example, depth 3 with inner text 1 gives [[[1]]]. An object as inner text adds a level of
// its own.
std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// The console text of the one script a rejected fallback message evaluates.
std::string console_text(FakeWebView& view) {
  auto scripts = view.take_evaluated();
  // Returning a marker instead of asserting lets the caller's comparison fail with a readable
  // text. Either way the scripts have been taken from the view.
  if (scripts.size() != 1 || !scripts[0].starts_with("console.error(")) return "<no console error>";
  return json::parse(scripts[0].substr(14, scripts[0].size() - 15)).get<std::string>();
}

// Nesting a page sends is bounded on both paths with one text; at the bound it still passes.
// 90,000 levels overflowed the main thread's stack before the bound existed.
TEST(PageJson, NestingIsBoundedOnBothPathsWithOneText) {
  Harness h;
  auto& view = h.open();
  const std::string too_deep(kJsonTooDeepMessage);
  struct Case {
    std::string label;
    std::string payload;
    std::string error;  // empty: accepted
  };
  // The object inside kMaxJsonDepth arrays makes one level too many. One array fewer than the
  // bound passes on both paths, since the message object then fills the last level. The 200 braces
  // are not valid JSON either, yet the depth text is expected, so depth is judged first. In the
  // last case the escaped quote must not end the string.
  const std::vector<Case> cases = {
      {"90,000 arrays", nested(90000), too_deep},
      {"one level too deep", nested(kMaxJsonDepth, "{\"a\":1}"), too_deep},
      {"objects too", std::string(200, '{') + "}", too_deep},
      {"at the bound", nested(kMaxJsonDepth - 1), ""},
      {"brackets inside strings do not count", "[\"" + std::string(500, '[') + "\\\"\"]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The endpoint's body is the payload; the fallback message adds one level around it.
    auto request = h.invoke_request("plugin%3Atest%7Cecho");
    request.body.assign(c.payload.begin(), c.payload.end());
    auto answer = read_answer(view.request("ipc", request));
    ASSERT_TRUE(answer);
    // Joined as text, because a payload with unbalanced braces could not be held in a JSON value.
    const std::string message =
        "{\"cmd\":\"plugin:test|echo\",\"callback\":1,\"error\":2,\"payload\":" + c.payload +
        ",\"__ORVEK_INVOKE_KEY__\":\"" + std::string(kKey) + "\"}";
    view.post_message(message, std::string(kFrontend));
    if (c.error.empty()) {
      EXPECT_EQ(answer->response, "ok") << answer->body;
      EXPECT_FALSE(view.take_evaluated().empty());
    } else {
      EXPECT_EQ(answer->status, 500);
      EXPECT_EQ(answer->body, c.error);
      EXPECT_EQ(console_text(view), c.error);
    }
  }
  // Two payloads are accepted and each is sent over two paths, which makes 4 calls. The refused
  // ones add none.
  EXPECT_EQ(h.test->calls, 4);
}

// A body over the limit is refused with a text, whether the backend stopped reading it or not;
// a fallback message over it as well. A wrong key is checked before the body is looked at.
TEST(InvokeEndpoint, OversizedBodiesAreRefusedAndWrongKeysAreCheckedFirst) {
  Harness h;
  auto& view = h.open();
  const std::string too_large(bridge::kRequestTooLargeMessage);

  auto flagged = h.invoke_request("plugin%3Atest%7Cecho");
  // Stands for a backend that stopped reading. The body here is small, so the flag alone must
  // cause the refusal.
  flagged.body_too_large = true;
  auto answer = read_answer(view.request("ipc", flagged));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body, too_large);
  EXPECT_EQ(answer->content_type, "text/plain");

  auto big = h.invoke_request("plugin%3Atest%7Cecho");
  big.headers[0].second = "application/octet-stream";
  // One byte over the limit and without the flag, so this time the size itself is measured.
  big.body.assign(bridge::kMaxRequestBytes + 1, 7);
  answer = read_answer(view.request("ipc", std::move(big)));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, too_large);

  std::string text = Harness::message("plugin:test|echo", "");
  // The message already has some length, so adding the full limit takes it over. The letters land
  // before the quotes and spoil the JSON, but the size text is still expected.
  text.insert(text.find("\"\""), bridge::kMaxRequestBytes, 'x');
  view.post_message(std::move(text), std::string(kFrontend));
  EXPECT_EQ(console_text(view), too_large);

  // With a wrong key neither an unreadable body nor an oversized one gets an answer.
  for (bool oversized : {false, true}) {
    auto wrong = h.invoke_request("plugin%3Atest%7Cecho");
    for (auto& [name, value] : wrong.headers) {
      if (name == "Orvek-Invoke-Key") value = "zzzzzzzzzzzzzzzzzzzz";
    }
    wrong.body = {'{', 'x'};
    wrong.body_too_large = oversized;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(view.request("ipc", wrong).has_value());
    (void)::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(h.test->calls, 0);
}

}  // namespace
}  // namespace ovu::testing
