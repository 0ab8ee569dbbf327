#include <gtest/gtest.h>

#include "bridge/content_scheme.hpp"
#include "bridge_harness.hpp"

namespace ovu::testing {
namespace {

using bridge::ContentScheme;
using bridge::ContentSchemeSettings;
using bridge::ContentSecurityPolicy;

SchemeRequest get(std::string uri) {
  SchemeRequest request;
  request.method = "GET";
  request.uri = std::move(uri);
  return request;
}

// The product: an empty asset table, so every address is not found, with the window origin.
TEST(ContentScheme, EveryRequestIsNotFoundWithTheWindowOrigin) {
  struct Case {
    Profile profile;
    std::string uri;
    std::string key;
  };
  const std::vector<Case> cases = {
      {Profile::windows, "http://orvek.localhost/", "index.html"},
      {Profile::windows, "http://orvek.localhost", "index.html"},
      {Profile::windows, "http://orvek.localhost/index.html", "index.html"},
      {Profile::windows, "https://orvek.localhost/app/main.js", "app/main.js"},
      {Profile::windows, "http://orvek.localhost/a%20b/?x=1#f", "a b"},
      {Profile::windows, "http://orvek.localhost/%FF", "\xEF\xBF\xBD"},
      {Profile::windows, "http://orvek.elsewhere/app/main.js", "index.html"},
      {Profile::windows, "orvek://localhost/app/main.js", "app/main.js"},
      {Profile::linux, "orvek://localhost/app/main.js", "app/main.js"},
      {Profile::linux, "orvek://localhost//x", "/x"},  // only one "/" comes off
      {Profile::linux, "orvek://other/app/main.js", "index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    Harness h(c.profile);
    auto& view = h.open();
    auto answer = view.request("orvek", get(c.uri));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(text_of(answer->body), "asset not found: " + c.key);
    EXPECT_EQ(header_of(*answer, "Content-Type"), "text/plain");
    EXPECT_EQ(header_of(*answer, "Access-Control-Allow-Origin"), std::string(kFrontendOrigin));
  }
}

TEST(ContentScheme, WindowOriginFromTheStartAddress) {
  struct Case {
    Profile profile;
    std::string_view start;
    bool https;
    std::string_view origin;
  };
  const Case cases[] = {
      {Profile::windows, "https://app.ovu.pro/", false, "https://app.ovu.pro"},
      {Profile::windows, "https://app.ovu.pro:443/x", false, "https://app.ovu.pro"},
      {Profile::windows, "http://127.0.0.1:4100/x?y", false, "http://127.0.0.1:4100"},
      {Profile::windows, "orvek://localhost/index.html", false, "http://orvek.localhost"},
      {Profile::windows, "orvek://localhost/index.html", true, "https://orvek.localhost"},
      {Profile::windows, "not a url", false, "null"},
      {Profile::linux, "orvek://localhost/index.html", false, "orvek://localhost"},
      {Profile::linux, "https://app.ovu.pro/", true, "https://app.ovu.pro"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start));
    EXPECT_EQ(bridge::window_origin(c.profile, c.start, c.https), c.origin);
  }
}

// A configured table and policy, which the product does not have.
struct ServingFixture : ::testing::Test {
  AssetTable assets;
  ContentSchemeSettings settings;
  int nonces = 0;

  ServingFixture() {
    assets.files = {
        {"index.html", "<!doctype html><p>home</p>"},
        {"about.html",
         "<html><script nonce=\"__ORVEK_SCRIPT_NONCE__\"></script>"
         "<script nonce=\"__ORVEK_SCRIPT_NONCE__\"></script>"
         "<style nonce=\"__ORVEK_STYLE_NONCE__\"></style></html>"},
        {"docs/index.html", "<html>docs</html>"},
        {"app/main.js", "console.log(1)"},
        {"logo.svg", "<html>not really</html>"},
        {"blob.bin", "\x89PNG\r\n\x1A\nrest"},
    };
    assets.script_hashes = {"'sha256-all'"};
    assets.page_hashes = {{"about.html", {"'sha256-about'"}}};
    settings.policy =
        ContentSecurityPolicy::parse("default-src 'self';  script-src https://cdn.test ;");
    settings.headers = {{"Orvek-Custom-Header", "custom"},
                        {"Cross-Origin-Opener-Policy", "same-origin"},
                        {"Access-Control-Max-Age", "600"}};
  }

  SchemeResponse serve(std::string uri) {
    ContentScheme scheme(settings, assets,
                         [this]() -> Result<std::string> { return std::to_string(++nonces); });
    return scheme.answer(get(std::move(uri)), "https://app.test");
  }
};

TEST_F(ServingFixture, LooksUpKeyThenHtmlThenIndexThenRoot) {
  struct Case {
    std::string uri;
    std::string body_start;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"orvek://localhost/", "<!doctype html><p>home", "text/html"},
      {"orvek://localhost/about", "<html><script nonce=\"1\">", "text/html"},
      {"orvek://localhost/docs/", "<html>docs", "text/html"},
      {"orvek://localhost/nowhere", "<!doctype html><p>home", "text/html"},
      {"orvek://localhost/app/main.js", "console.log", "text/javascript"},
      {"orvek://localhost/logo.svg", "<html>not really", "image/svg+xml"},
      {"orvek://localhost/blob.bin", "\x89PNG", "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto answer = serve(c.uri);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(text_of(answer.body).starts_with(c.body_start)) << text_of(answer.body);
    EXPECT_EQ(header_of(answer, "Content-Type"), c.type);
    EXPECT_EQ(header_of(answer, "Access-Control-Allow-Origin"), "https://app.test");
  }
}

TEST_F(ServingFixture, HeadersInOrderAndPolicyWithNoncesAndHashes) {
  auto answer = serve("orvek://localhost/about.html");
  ASSERT_EQ(answer.status, 200);
  std::vector<std::string> names;
  for (const auto& [name, value] : answer.headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Access-Control-Max-Age", "Cross-Origin-Opener-Policy",
                                             "Orvek-Custom-Header", "Access-Control-Allow-Origin",
                                             "Content-Type", "Content-Security-Policy"}));
  EXPECT_EQ(header_of(answer, "Content-Security-Policy"),
            "default-src 'self'; script-src https://cdn.test 'self' 'nonce-1' 'nonce-2' "
            "'sha256-all' 'sha256-about'; style-src 'self' 'nonce-3'");
  EXPECT_EQ(text_of(answer.body),
            "<html><script nonce=\"1\"></script><script nonce=\"2\"></script>"
            "<style nonce=\"3\"></style></html>");

  // Fresh nonces on every request.
  answer = serve("orvek://localhost/about.html");
  EXPECT_NE(text_of(answer.body).find("nonce=\"4\""), std::string::npos);

  // Pages without tokens still get the shared hashes; non-HTML assets no policy at all.
  answer = serve("orvek://localhost/docs/index.html");
  EXPECT_EQ(header_of(answer, "Content-Security-Policy"),
            "default-src 'self'; script-src https://cdn.test 'self' 'sha256-all'");
  answer = serve("orvek://localhost/app/main.js");
  EXPECT_FALSE(header_of(answer, "Content-Security-Policy").has_value());
}

TEST_F(ServingFixture, ModificationLockLeavesDirectivesAlone) {
  settings.dont_modify = std::vector<std::string>{"script-src"};
  auto answer = serve("orvek://localhost/about.html");
  EXPECT_EQ(header_of(answer, "Content-Security-Policy"),
            "default-src 'self'; script-src https://cdn.test; style-src 'self' 'nonce-1'");
  EXPECT_NE(text_of(answer.body).find("__ORVEK_SCRIPT_NONCE__"), std::string::npos);

  settings.dont_modify = true;
  answer = serve("orvek://localhost/about.html");
  EXPECT_EQ(header_of(answer, "Content-Security-Policy"),
            "default-src 'self'; script-src https://cdn.test");
}

TEST_F(ServingFixture, FailuresWhileBuildingTheAnswerAre500WithTheOrigin) {
  settings.headers = {{"Timing-Allow-Origin", "bad\r\nInjected: 1"}};
  auto answer = serve("orvek://localhost/");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(header_of(answer, "Content-Type"), "text/plain");
  EXPECT_EQ(header_of(answer, "Access-Control-Allow-Origin"), "https://app.test");
  EXPECT_FALSE(header_of(answer, "Timing-Allow-Origin").has_value());
  EXPECT_FALSE(text_of(answer.body).empty());

  settings.headers.clear();
  ContentScheme broken_random(
      settings, assets, []() -> Result<std::string> { return error("random source failed"); });
  answer = broken_random.answer(get("orvek://localhost/about.html"), "https://app.test");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(text_of(answer.body), "random source failed");
}

}  // namespace
}  // namespace ovu::testing
