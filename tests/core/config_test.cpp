#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "model/config.hpp"
#include "tests/core/fatal_outcome.hpp"

namespace ovu {
namespace {

constexpr std::string_view kFrontend = "https://app.example.test/";

TEST(AppConfig, IdentitySecurityAndPackaging) {
  const AppConfig config = build_app_config(kFrontend);
  EXPECT_EQ(config.product_name, "Ovu PRO");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "com.rozivuvo.vivazi.desktop");
  EXPECT_EQ(config.frontend_url, kFrontend);
  EXPECT_FALSE(config.dev_url.has_value());

  EXPECT_FALSE(config.security.content_security_policy.has_value());
  EXPECT_FALSE(config.security.freeze_prototype);
  EXPECT_EQ(config.security.pattern, Pattern::brownfield);
  EXPECT_FALSE(config.security.asset_protocol);
  EXPECT_TRUE(config.security.headers.empty());

  EXPECT_EQ(
      config.packaging.icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_FALSE(config.packaging.webview_fixed_runtime);
  EXPECT_TRUE(config.plugins.empty());
}

TEST(AppConfig, MainWindowDiffersFromTheDefaultsOnlyWhereChosen) {
  const AppConfig config = build_app_config(kFrontend);
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowSettings& main = config.windows.front();

  WindowSettings expected;  // the defaults, with the main window's own choices laid over them
  expected.label = "main";
  expected.url = WindowUrl{WindowUrl::Kind::external, std::string(kFrontend)};
  expected.title = "Ovu PRO";
  expected.width = 1440;
  expected.height = 900;
  expected.min_width = 1100;
  expected.min_height = 720;
  expected.center = true;
  expected.background_color = Color{4, 5, 6, 255};
  EXPECT_EQ(main, expected);

  // The same record as a page would write it.
  auto read = read_window_settings(std::string_view(
      R"({"label": "main", "url": "https://app.example.test/", "title": "Ovu PRO",
          "width": 1440, "height": 900, "minWidth": 1100, "minHeight": 720, "center": true,
          "backgroundColor": "#040506"})"));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, main);
}

TEST(PackageInfo, NameVersionAndAuthors) {
  const PackageInfo info = build_package_info();
  EXPECT_EQ(info.name, "Ovu PRO");
  EXPECT_EQ(info.version, (SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(to_string(info.version), "0.1.0");
  EXPECT_EQ(info.authors, "Tuvi Labs LLC");
  EXPECT_EQ(info.technical_name, "ovu-pro-desktop");
  EXPECT_FALSE(info.description.empty());
  EXPECT_EQ(info.description.find('\n'), std::string::npos);
}

TEST(SemVer, ParsesAndPrintsSemanticVersions) {
  const std::pair<std::string_view, std::optional<SemVer>> cases[] = {
      {"0.1.0", SemVer{0, 1, 0, "", ""}},
      {"10.20.30", SemVer{10, 20, 30, "", ""}},
      {"1.0.0-alpha.1", SemVer{1, 0, 0, "alpha.1", ""}},
      {"1.0.0-x-y.0a+build.007", SemVer{1, 0, 0, "x-y.0a", "build.007"}},
      {"1.0.0+20130313144700", SemVer{1, 0, 0, "", "20130313144700"}},
      {"18446744073709551615.0.0", SemVer{18446744073709551615ull, 0, 0, "", ""}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.0", std::nullopt},
      {"1.0.0.0", std::nullopt},
      {"01.0.0", std::nullopt},
      {"1.0.0-01", std::nullopt},
      {"1.0.0-", std::nullopt},
      {"1.0.0+", std::nullopt},
      {"1.0.0-a..b", std::nullopt},
      {"1.0.0-a_b", std::nullopt},
      {"1.-1.0", std::nullopt},
      {"v1.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, version] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_semver(text);
    EXPECT_EQ(parsed, version);
    if (parsed) {
      EXPECT_EQ(to_string(*parsed), text);
    }
  }
}

// Anything but an absolute http or https address with a host would leave every page remote,
// and so every command refused.
TEST(WebAppUrl, MustBeAnAbsoluteHttpOrHttpsAddressWithAHost) {
  struct Case {
    std::string_view url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://app.ovu.pro/", true},
      {"http://127.0.0.1:4321/", true},
      {"https://app.example.test", true},
      {"HTTPS://App.Example.Test/start?x=1#top", true},
      {"http://[::1]:8080/", true},
      {"", false},
      {"app.ovu.pro", false},
      {"/index.html", false},
      {"ftp://app.example.test/", false},
      {"file:///srv/app/index.html", false},
      {"orvek://localhost/", false},
      {"https://", false},
      {"https://:443/", false},
      {"https://exa mple.test/", false},
      {"https://app.example.test:99999/", false},
      {"mailto:app@example.test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    const Status checked = check_web_app_url(c.url);
    EXPECT_EQ(checked.ok(), c.accepted);
    if (!checked.ok()) {
      EXPECT_EQ(checked.error(), "the web application's address \"" + std::string(c.url) +
                                     "\" is not an absolute http or https address "
                                     "(OVU_WEB_APP_URL)");
    }
  }
}

TEST(WebAppUrlDeathTest, ABadAddressIsFatalWhenTheConfigurationIsBuilt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT((void)build_app_config("app.ovu.pro"), OVU_FATAL_OUTCOME,
              "panicked at model/config\\.cpp:" OVU_NUMBER ":" OVU_NUMBER
              ":\nthe web application's address "
              "\"app\\.ovu\\.pro\" is not an absolute http or https address");
}

}  // namespace
}  // namespace ovu
