/*
 * Follows channel messages from a native send to the script run in the page. Small payloads travel
 * inside the script; large ones are parked, and the script carries an id with which the page
 * fetches them. The fixture obtains channels through the subscribe command, as a real command
 * would, and plays the page's fetch. Copies of a channel share one message index, and dropping the
 * last copy sends an end message. Sends from other threads are posted, so those tests must run the
 * backend's pending work before reading scripts.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "bridge/channel.hpp"
#include "bridge_harness.hpp"

namespace ovu::testing {
namespace {

using bridge::Channel;

// Common start of each delivery script; the callback id follows directly.
constexpr std::string_view kRun = "window.__ORVEK_INTERNALS__.runCallback(";

// The id is an unsigned 32-bit number with an optional plus sign. 4294967295 is the last one
// accepted and one more is refused, not wrapped. The prefix must match in case, and nothing may
// follow the digits.
TEST(ChannelValue, ParsesTheCallbackId) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> id;
  };
  const Case cases[] = {
      {"__CHANNEL__:7", 7},
      {"__CHANNEL__:+7", 7},
      {"__CHANNEL__:0", 0},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:+", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__CHANNEL__:4294967296", std::nullopt},
      {"__CHANNEL__:1x", std::nullopt},
      {"__channel__:1", std::nullopt},
      {"7", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(bridge::parse_channel_value(c.text), c.id);
  }
}

struct ChannelFixture : ::testing::Test {
  Harness h;
  FakeWebView* view = nullptr;

  // Opening the view here and not in the constructor lets a fatal assertion or exception be
  // reported against the test.
  void SetUp() override { view = &h.open(); }

  // A numbered channel made the way a command argument makes it.
  Channel subscribe(FakeWebView& target, std::uint32_t id) {
    auto answer = read_answer(target.request(
        "ipc", h.invoke_request("plugin%3Atest%7Csubscribe",
                                {{"onEvent", "__CHANNEL__:" + std::to_string(id)}})));
    EXPECT_TRUE(answer && answer->response == "ok") << (answer ? answer->body : "no answer");
    // Takes a copy and then empties the group's list, so the returned object is the only one left.
    // Otherwise the channel would stay open in TestGroup and its end message would never appear.
    Channel channel = h.test->channels.back();
    h.test->channels.clear();
    return channel;
  }

  std::optional<Answer> fetch(FakeWebView& from, std::optional<std::string> id) {
    auto request = h.invoke_request("plugin%3A__ORVEK_CHANNEL__%7Cfetch");
    if (id) request.headers.emplace_back("Orvek-Channel-Id", *id);
    // Replaces Content-Type, which invoke_request puts first, so the JSON text of the body is sent
    // as raw bytes. The id travels in a header, or is left out when the optional is empty.
    request.headers[0].second = "application/octet-stream";
    return read_answer(from.request("ipc", request));
  }

  // The parked id in a fetch script.
  static std::string parked_id(const std::string& script) {
    // The id differs from message to message, so it is read from the script and not predicted.
    // Without a match the check fails and an empty string is returned.
    std::smatch m;
    EXPECT_TRUE(std::regex_search(script, m, std::regex("'Orvek-Channel-Id': '(\\d+)'"))) << script;
    return m.size() > 1 ? m[1].str() : "";
  }
};

TEST_F(ChannelFixture, NumberedChannelIndexesMessagesAndAnnouncesItsEnd) {
  {
    // The inner scope destroys both objects before the scripts are read. Three sends through two
    // copies use indexes 0 to 2, and a single end message follows with index 3.
    Channel channel = subscribe(*view, 5);
    Channel copy = channel;
    ASSERT_TRUE(channel.send_json("\"a\"").ok());
    ASSERT_TRUE(copy.send_value(json{{"b", 1}}).ok());
    ASSERT_TRUE(channel.send_bytes({1, 2}).ok());
  }
  h.backend.run_pending();
  EXPECT_EQ(view->take_evaluated(),
            (std::vector<std::string>{
                std::string(kRun) + "5, { message: \"a\", index: 0 })",
                std::string(kRun) + "5, { message: {\"b\":1}, index: 1 })",
                std::string(kRun) + "5, { message: new Uint8Array([1,2]).buffer, index: 2 })",
                std::string(kRun) + "5, { end: true, index: 3 })"}));

  { Channel silent = subscribe(*view, 6); }
  // A channel that never sent anything still announces its end, with index 0.
  EXPECT_EQ(view->take_evaluated(),
            std::vector<std::string>{std::string(kRun) + "6, { end: true, index: 0 })"});
}

TEST_F(ChannelFixture, JsonAt8192AndBytesAt1024GoThroughTheQueue) {
  Channel channel = subscribe(*view, 9);
  // The two quotes count towards the size: 8189 letters give 8191 bytes, one below the limit, and
  // 8190 give exactly 8192, which is parked. For bytes the same step lies between 1023 and 1024.
  const std::string direct_json = "\"" + std::string(8189, 'x') + "\"";  // 8191 bytes
  const std::string parked_json = "\"" + std::string(8190, 'x') + "\"";  // 8192 bytes
  ASSERT_EQ(direct_json.size(), 8191u);
  ASSERT_TRUE(channel.send_json(direct_json).ok());
  ASSERT_TRUE(channel.send_json(parked_json).ok());
  ASSERT_TRUE(channel.send_bytes(Bytes(1023, 3)).ok());
  ASSERT_TRUE(channel.send_bytes(Bytes(1024, 4)).ok());
  auto scripts = view->take_evaluated();
  ASSERT_EQ(scripts.size(), 4u);

  EXPECT_EQ(scripts[0], std::string(kRun) + "9, { message: " + direct_json + ", index: 0 })");
  EXPECT_TRUE(scripts[2].starts_with(std::string(kRun) + "9, { message: new Uint8Array([3,3,"));
  // Messages 1 and 3 are the parked ones. The index is written into the script when sending, so
  // the page can restore the order even if a fetch finishes after later messages.
  for (int parked : {1, 3}) {
    const std::string id = parked_id(scripts[parked]);
    EXPECT_EQ(scripts[parked],
              "window.__ORVEK_INTERNALS__.invoke('plugin:__ORVEK_CHANNEL__|fetch', null, "
              "{ headers: { 'Orvek-Channel-Id': '" +
                  id + "' } }).then((response) => " + std::string(kRun) +
                  "9, { message: response, index: " + std::to_string(parked) +
                  " })).catch(console.error)");
  }

  // Each parked message is fetched once, JSON as JSON and bytes as bytes.
  auto json_answer = fetch(*view, parked_id(scripts[1]));
  ASSERT_TRUE(json_answer);
  EXPECT_EQ(json_answer->response, "ok");
  EXPECT_EQ(json_answer->content_type, "application/json");
  EXPECT_EQ(json_answer->body, parked_json);
  auto bytes_answer = fetch(*view, parked_id(scripts[3]));
  ASSERT_TRUE(bytes_answer);
  EXPECT_EQ(bytes_answer->content_type, "application/octet-stream");
  EXPECT_EQ(bytes_answer->body, std::string(1024, '\x04'));

  // The first fetch removed the entry, so the same id now finds nothing. Data is handed out once
  // and not kept for a repeat.
  auto again = fetch(*view, parked_id(scripts[1]));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->response, "error");
  EXPECT_EQ(again->body, "\"data not found\"");
}

TEST_F(ChannelFixture, FetchNeedsAValidIdHeader) {
  // Missing, not a number, negative, one past 32 bits, and with a control character: all five end
  // in the same text.
  for (std::optional<std::string> id :
       {std::optional<std::string>(), std::optional<std::string>("abc"),
        std::optional<std::string>("-1"), std::optional<std::string>("4294967296"),
        std::optional<std::string>("1\x01")}) {
    auto answer = fetch(*view, id);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "\"missing channel id header\"");
  }
}

// Parked data belongs to the web view it was sent to.
TEST_F(ChannelFixture, AnotherWebViewCannotFetchParkedData) {
  // Same window, different web view, so the window's grant covers both and only the ownership of
  // the data can tell them apart.
  auto& other = h.open("main", "second");
  Channel channel = subscribe(*view, 1);
  ASSERT_TRUE(channel.send_bytes(Bytes(2000, 1)).ok());
  const std::string id = parked_id(view->take_evaluated().at(0));

  // The refused attempt must not use up the entry, since the owner fetches it right after with the
  // full 2000 bytes.
  auto stolen = fetch(other, id);
  ASSERT_TRUE(stolen);
  EXPECT_EQ(stolen->body, "\"data not found\"");
  // The owner still gets it.
  auto owned = fetch(*view, id);
  ASSERT_TRUE(owned);
  EXPECT_EQ(owned->response, "ok");
  EXPECT_EQ(owned->body.size(), 2000u);
}

TEST_F(ChannelFixture, UnnumberedFormAndSendsFromOtherThreads) {
  Channel channel = subscribe(*view, 2);
  std::thread worker([&] { EXPECT_TRUE(channel.send_json("1").ok()); });
  // Joining first makes the result certain: the send has returned successfully, yet no script has
  // run, because that waits for the main queue.
  worker.join();
  EXPECT_TRUE(view->evaluated().empty());  // posted, not yet run
  h.backend.run_pending();
  EXPECT_EQ(view->take_evaluated(),
            std::vector<std::string>{std::string(kRun) + "2, { message: 1, index: 0 })"});

  // A send after the web view went away fails; the end message goes nowhere.
  h.bridge->webview_destroyed(*view);
  auto sent = channel.send_json("2");
  EXPECT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "webview not found");
  // Assigning over the old channel destroys its last copy while its web view is gone. The end
  // message must be dropped quietly, without reaching any view, and the new channel lives in a
  // freshly opened one.
  channel = subscribe(h.open("main", "again"), 3);  // drops the old channel
  h.backend.run_pending();
  EXPECT_TRUE(view->evaluated().empty());
}

TEST_F(ChannelFixture, ChannelArgumentErrors) {
  struct Case {
    json value;
    std::string error;
  };
  const std::string prefix = "invalid args `onEvent` for command `subscribe`: ";
  // A value of the wrong type fails in the plain string extraction, while a string in the wrong
  // form gets the channel's own text. Both carry the same prefix.
  const std::vector<Case> cases = {
      {5, prefix + "invalid type: integer `5`, expected a string"},
      {"__CHANNEL__:-1", prefix +
                             "invalid channel value `__CHANNEL__:-1`, expected a string in the "
                             "`__CHANNEL__:ID` format"},
      {"7", prefix + "invalid channel value `7`, expected a string in the `__CHANNEL__:ID` format"},
  };
  for (const auto& c : cases) {
    auto answer = read_answer(view->request(
        "ipc", h.invoke_request("plugin%3Atest%7Csubscribe", {{"onEvent", c.value}})));
    ASSERT_TRUE(answer);
    // The rejection arrives as a JSON string, so it is parsed before comparing; otherwise the
    // quotes would be part of the text.
    EXPECT_EQ(json::parse(answer->body), c.error);
  }
  // None of the refused arguments may leave a channel behind.
  EXPECT_TRUE(h.test->channels.empty());
}

}  // namespace
}  // namespace ovu::testing
