// What outlives what: answers that arrive after the backend, the web view or the bridge are
// gone do nothing, and what the page is sent arrives in the order it was sent.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "bridge_harness.hpp"

namespace ovu::testing {
namespace {

constexpr std::string_view kRun = "window.__ORVEK_INTERNALS__.runCallback(";

TEST(Lifetime, AnswerAfterTheBackendIsGoneIsDropped) {
  auto backend = std::make_unique<FakeBackend>();
  int delivered = 0;
  bridge::Responder responder(backend->main_queue(), [&](bridge::InvokeResponse) { ++delivered; });
  backend.reset();
  std::thread late([&] { responder.respond(bridge::InvokeResponse::ok_json("1")); });
  late.join();
  EXPECT_EQ(delivered, 0);
}

TEST(Lifetime, AnswerAfterTheWebViewIsGoneIsDropped) {
  Harness h;
  auto& view = h.open();
  view.post_message(Harness::message("plugin:test|hold", json::object()), std::string(kFrontend));
  ASSERT_EQ(h.test->held.size(), 1u);
  view.window().destroy();
  h.bridge->webview_destroyed(view);
  std::thread late([&] { h.test->held.front().respond(bridge::InvokeResponse::ok_json("1")); });
  late.join();
  h.backend.run_pending();
  EXPECT_TRUE(view.evaluated().empty());
}

TEST(Lifetime, RequestsAfterTheBridgeIsGoneDoNotReachIt) {
  Harness h;
  auto& view = h.open();
  h.bridge.reset();
  auto answer = read_answer(view.request("ipc", h.invoke_request("plugin%3Atest%7Cecho")));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body, "failed to acquire webview reference");
  platform::SchemeRequest content;
  content.method = "GET";
  content.uri = "http://orvek.localhost/index.html";
  EXPECT_EQ(view.request("orvek", content)->status, 500);
  view.post_message(Harness::message("plugin:test|echo", json::object()), std::string(kFrontend));
  EXPECT_TRUE(view.evaluated().empty());
}

TEST(Lifetime, ParkedChannelDataGoesWithItsWebView) {
  Harness h;
  auto& first = h.open("main", "main");
  auto& second = h.open("main", "second");
  for (auto* view : {&first, &second}) {
    view->post_message(Harness::message("plugin:test|subscribe", {{"onEvent", "__CHANNEL__:3"}}),
                       std::string(kFrontend));
    view->take_evaluated();
  }
  ASSERT_EQ(h.test->channels.size(), 2u);
  const std::string large = "\"" + std::string(9000, 'x') + "\"";
  for (auto& channel : h.test->channels) ASSERT_TRUE(channel.send_json(large).ok());
  EXPECT_EQ(h.bridge->channel_data().size(), 2u);

  h.bridge->webview_destroyed(first);
  EXPECT_EQ(h.bridge->channel_data().size(), 1u);
}

// The menu channel table keeps its entries for the application's life; the web view behind an
// entry, with every image and menu in its resource table, goes when the web view does.
TEST(Lifetime, AMenuHandlerDoesNotKeepItsWebViewAlive) {
  Harness h;
  h.allowed["plugin:menu|new"] = {local_grant({"main"})};
  h.allowed["plugin:image|new"] = {local_grant({"main"})};
  h.allowed["plugin:probe|keep"] = {local_grant({"main"})};
  std::weak_ptr<bridge::WebViewRef> kept;
  h.start().registry().add(
      bridge::CommandGroup("probe", {bridge::custom("keep", [&](bridge::Invocation& inv) {
                             kept = inv.webview;
                             inv.responder.respond(bridge::InvokeResponse::ok_json("null"));
                           })}));
  h.open("main", "main");
  auto& second = h.open("main", "second");
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"plugin:probe|keep", json::object()},
           {"plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}},
           {"plugin:menu|new",
            {{"kind", "MenuItem"}, {"options", {{"text", "a"}}}, {"handler", "__CHANNEL__:7"}}}}) {
    second.post_message(Harness::message(command, args), std::string(kFrontend));
    const auto scripts = second.take_evaluated();
    ASSERT_FALSE(scripts.empty());
    ASSERT_TRUE(scripts.back().starts_with(std::string(kRun) + "11,")) << scripts.back();
  }
  ASSERT_FALSE(kept.expired());
  second.close();
  h.backend.run_pending();
  EXPECT_TRUE(kept.expired());
}

// A handler that answers and then sends on a channel: the page gets the answer first, whether
// the handler runs on the main thread or on another one.
TEST(DeliveryOrder, AnswerThenChannelMessageArriveInThatOrder) {
  for (bool from_worker : {false, true}) {
    Harness h;
    h.allowed["plugin:order|go"] = {local_grant({"main"})};
    h.start();
    h.bridge->registry().add(bridge::CommandGroup(
        "order", {bridge::custom("go", [from_worker](bridge::Invocation& inv) {
          auto channel = bridge::channel_arg(inv, "onEvent");
          ASSERT_TRUE(channel.ok());
          auto work = [responder = std::move(inv.responder), channel = *channel]() mutable {
            responder.respond(bridge::InvokeResponse::ok_json("\"answer\""));
            ASSERT_TRUE(channel.send_json("\"message\"").ok());
          };
          if (from_worker) {
            std::thread(std::move(work)).join();
          } else {
            work();
          }
        })}));
    auto& view = h.open();
    view.post_message(Harness::message("plugin:order|go", {{"onEvent", "__CHANNEL__:5"}}),
                      std::string(kFrontend));
    h.backend.run_pending();
    auto scripts = view.take_evaluated();
    ASSERT_EQ(scripts.size(), 3u) << from_worker;  // answer, message, end of channel
    EXPECT_EQ(scripts[0], std::string(kRun) + "11, \"answer\")") << from_worker;
    EXPECT_EQ(scripts[1], std::string(kRun) + "5, { message: \"message\", index: 0 })");
    EXPECT_EQ(scripts[2], std::string(kRun) + "5, { end: true, index: 1 })");
  }
}

}  // namespace
}  // namespace ovu::testing

namespace ovu::testing {
namespace {

// A new document in the same web view (a link to another origin, say) gets nothing that was
// meant for the one before: neither parked data, which the fetch command would hand to anyone
// who guesses the sequential id, nor later messages of the old document's channels.
TEST(Lifetime, NothingMeantForADocumentReachesTheNextOne) {
  Harness h;
  auto& view = h.open();
  view.post_message(Harness::message("plugin:test|subscribe", {{"onEvent", "__CHANNEL__:3"}}),
                    std::string(kFrontend));
  view.take_evaluated();
  ASSERT_EQ(h.test->channels.size(), 1u);
  bridge::Channel& channel = h.test->channels.front();
  ASSERT_TRUE(channel.send_json("\"" + std::string(9000, 'x') + "\"").ok());
  h.backend.run_pending();
  auto fetch = view.take_evaluated();
  ASSERT_EQ(fetch.size(), 1u);
  const auto at = fetch[0].find("'Orvek-Channel-Id': '") + 21;
  const std::string id = fetch[0].substr(at, fetch[0].find('\'', at) - at);

  view.commit_document("https://elsewhere.example.test/");
  EXPECT_EQ(h.bridge->channel_data().size(), 0u);
  auto request = h.invoke_request("plugin%3A__ORVEK_CHANNEL__%7Cfetch", json::object(),
                                  "https://elsewhere.example.test");
  request.headers.emplace_back("Orvek-Channel-Id", id);
  auto answer = read_answer(view.request("ipc", request));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "\"data not found\"");

  EXPECT_FALSE(channel.send_json("\"late\"").ok());
  h.test->channels.clear();  // the end message is not sent to the new document either
  h.backend.run_pending();
  EXPECT_TRUE(view.take_evaluated().empty());
}

}  // namespace
}  // namespace ovu::testing
