/*
 * Covers what the bridge adds to a web view before it is created and how it keeps several web
 * views apart afterwards. The first tests call prepare_webview directly and inspect the changed
 * spec. The later ones go through Harness::open and send requests, reading the content scheme's
 * origin header and the endpoint's answers. Preparation records are kept by label, so preparing a
 * label again, creating it and destroying it each affect only that web view.
 */
#include <gtest/gtest.h>

#include "bridge/init_scripts.hpp"
#include "bridge_harness.hpp"
#include "commands/event/event_group.hpp"
#include "commands/path/path_group.hpp"
#include "commands/window/window_group.hpp"

namespace ovu::testing {
namespace {

std::vector<std::string> scheme_names(const platform::WebViewSpec& spec) {
  std::vector<std::string> names;
  for (const auto& [name, handler] : spec.schemes) names.push_back(name);
  return names;
}

TEST(Bridge, PreparesScriptsThenContentSchemeThenEndpoint) {
  for (auto profile : {Profile::windows, Profile::linux}) {
    SCOPED_TRACE(platform::platform_name(profile));
    Harness h(profile);
    h.start();
    platform::WebViewSpec spec;
    spec.label = "main";
    spec.url = std::string(kFrontend);
    // Stands for a script the caller asked for. It is in the spec before preparation and must
    // still end up last, after the bridge's own.
    spec.init_scripts.push_back({"requested();", true});
    ASSERT_TRUE(h.bridge->prepare_webview(spec, "main").ok());

    // Builds the same list independently, with the page scripts in the order path, event, drag
    // region. A changed order in the shell's groups shows up as a mismatch at an index.
    auto expected = bridge::build_init_script_list(
        profile, h.bridge->invoke_transport(), "main", "main", false, h.config.security,
        {commands::path_page_script(profile), commands::event_page_script(),
         commands::drag_region_script(profile)});
    ASSERT_TRUE(expected.ok());
    // One more than the bridge's list, for the caller's script.
    ASSERT_EQ(spec.init_scripts.size(), expected->size() + 1);
    for (std::size_t i = 0; i < expected->size(); ++i) {
      EXPECT_EQ(spec.init_scripts[i].source, (*expected)[i].source) << i;
    }
    EXPECT_EQ(spec.init_scripts.back().source, "requested();");
    EXPECT_EQ(h.bridge->invoke_transport(),
              bridge::render_invoke_transport(profile, std::string(kKey)));
    EXPECT_EQ(scheme_names(spec), (std::vector<std::string>{"orvek", "ipc"}));
    EXPECT_TRUE(static_cast<bool>(spec.on_message));
  }
}

TEST(Bridge, KeepsASchemeTheWebViewAlreadyHas) {
  Harness h;
  h.start();
  platform::WebViewSpec spec;
  spec.label = "main";
  spec.url = std::string(kFrontend);
  // Equal names alone would not show whose handler survived, so the test calls the kept handler
  // and watches this flag.
  bool own_handler_ran = false;
  spec.schemes.emplace_back("orvek",
                            [&](SchemeRequest, platform::SchemeReply) { own_handler_ran = true; });
  ASSERT_TRUE(h.bridge->prepare_webview(spec, "main").ok());
  EXPECT_EQ(scheme_names(spec), (std::vector<std::string>{"orvek", "ipc"}));
  spec.schemes.front().second({}, [](SchemeResponse) {});
  EXPECT_TRUE(own_handler_ran);
}

TEST(Bridge, RefusesADataStartAddress) {
  Harness h;
  h.start();
  platform::WebViewSpec spec;
  spec.label = "main";
  spec.url = "data:text/html,<p>hi</p>";
  auto prepared = h.bridge->prepare_webview(spec, "main");
  EXPECT_FALSE(prepared.ok());
  // A refusal must leave the spec as it was, with nothing half added.
  EXPECT_TRUE(spec.schemes.empty());
  EXPECT_TRUE(spec.init_scripts.empty());
}

// The https-scheme setting comes from the configured window unless given, and shows in the
// content scheme's origin for a web view that starts inside the application.
TEST(Bridge, HttpsSchemeSettingDecidesTheContentOrigin) {
  Harness h;
  // Both views share window, address and request; only the last argument differs. So the https or
  // http in the header can come only from that setting.
  auto& configured = h.open("main", "main", "orvek://localhost/index.html", true);
  auto& given = h.open("main", "plain", "orvek://localhost/index.html", false);
  SchemeRequest get;
  get.method = "GET";
  get.uri = "http://orvek.localhost/";
  EXPECT_EQ(header_of(*configured.request("orvek", get), "Access-Control-Allow-Origin"),
            "https://orvek.localhost");
  EXPECT_EQ(header_of(*given.request("orvek", get), "Access-Control-Allow-Origin"),
            "http://orvek.localhost");
}

// Each web view answers for itself, also when a failed creation left a record behind.
TEST(Bridge, RoutesEachWebViewSeparately) {
  Harness h;
  h.start();
  platform::WebViewSpec failed;
  failed.label = "second";
  failed.url = "orvek://localhost/index.html";
  // Leaves a record for "second" with https on. The open below prepares the same label with https
  // off, and the plain http origin checked further down shows that the later record counts.
  ASSERT_TRUE(h.bridge->prepare_webview(failed, "main", true).ok());  // never created

  auto& first = h.open("main", "main");
  auto& second = h.open("main", "second", "orvek://localhost/index.html", false);
  for (auto* view : {&first, &second}) {
    auto answer = read_answer(view->request("ipc", h.invoke_request("plugin%3Atest%7Cecho")));
    ASSERT_TRUE(answer);
    // Echo reports the label the bridge assigned to the request. A mix-up of the two handlers
    // would return the other view's label.
    EXPECT_EQ(json::parse(answer->body)["webview"], view->label());
  }
  SchemeRequest get;
  get.method = "GET";
  get.uri = "http://orvek.localhost/";
  // The later preparation (https off) replaced the failed one.
  EXPECT_EQ(header_of(*second.request("orvek", get), "Access-Control-Allow-Origin"),
            "http://orvek.localhost");

  // The fake view can still issue requests after the bridge has forgotten it, so the test can
  // reach the stale handler. It must answer with 500 and not stay silent, while the other view
  // still gets 200.
  h.bridge->webview_destroyed(first);
  auto gone = read_answer(first.request("ipc", h.invoke_request("plugin%3Atest%7Cecho")));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 500);
  auto alive = read_answer(second.request("ipc", h.invoke_request("plugin%3Atest%7Cecho")));
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);
}

}  // namespace
}  // namespace ovu::testing
