#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "app/context.hpp"
#include "app/shell.hpp"
#include "bridge/bridge.hpp"
#include "platform/fake/fake_backend.hpp"

namespace ovu {
namespace {

using platform::Profile;
using platform::fake::FakeBackend;

class ShellTest : public testing::TestWithParam<Profile> {
 protected:
  void SetUp() override {
    auto& dirs = backend_.fake_directories();
    dirs.known_folders["LocalAppData"] = "C:\\Users\\ana\\AppData\\Local";
    dirs.env_vars["XDG_DATA_HOME"] = "/home/ana/.local/share";
  }
  std::string expected_data_folder() const {
    return GetParam() == Profile::windows
               ? "C:\\Users\\ana\\AppData\\Local\\com.rozivuvo.vivazi.desktop"
               : "/home/ana/.local/share/com.rozivuvo.vivazi.desktop";
  }

  FakeBackend backend_{GetParam()};
  AppContext context_ = build_app_context("http://127.0.0.1:4321/");
};

TEST_P(ShellTest, SetupOpensMainOnTheWebAppWithItsProfileFolder) {
  Shell shell(backend_, context_, "k");
  ASSERT_TRUE(shell.setup().ok());

  auto* window = backend_.window("main");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->title(), "Ovu PRO");
  auto* webview = backend_.webview("main");
  ASSERT_NE(webview, nullptr);
  const auto& spec = webview->spec();
  EXPECT_EQ(spec.url, "http://127.0.0.1:4321/");
  EXPECT_EQ(spec.background, (platform::Color{4, 5, 6, 255}));
  EXPECT_EQ(spec.data_directory, expected_data_folder());
  EXPECT_EQ(spec.browser_args,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required");
  ASSERT_EQ(spec.schemes.size(), 2u);
  EXPECT_EQ(spec.schemes[0].first, "orvek");
  EXPECT_EQ(spec.schemes[1].first, "ipc");
  EXPECT_FALSE(spec.init_scripts.empty());
}

TEST_P(ShellTest, ClosingTheLastWindowEndsTheLoopWithZero) {
  Shell shell(backend_, context_, "k");
  ASSERT_TRUE(shell.setup().ok());
  EXPECT_FALSE(backend_.exit_code().has_value());
  backend_.window("main")->close();
  backend_.run_pending();
  EXPECT_EQ(backend_.exit_code(), 0);
}

TEST_P(ShellTest, WindowCreationFailuresComeBackAsText) {
  Shell shell(backend_, context_, "k");
  ASSERT_TRUE(shell.setup().ok());
  auto again = shell.create_window(context_.config.windows.front());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "a window with label `main` already exists");

  WindowSettings spaced;
  spaced.label = "a b";
  auto bad_label = shell.create_window(spaced);
  ASSERT_FALSE(bad_label.ok());
  EXPECT_EQ(bad_label.error(),
            "runtime error: Window labels must only include alphanumeric characters, `-`, `/`, "
            "`:` and `_`.");
  EXPECT_EQ(backend_.window("a b"), nullptr);

  WindowSettings proxied;
  proxied.label = "proxied";
  proxied.proxy_url = "ftp://proxy.example:21";
  auto bad_proxy = shell.create_window(proxied);
  ASSERT_FALSE(bad_proxy.ok());
  EXPECT_EQ(bad_proxy.error(), "Invalid proxy url");
  EXPECT_EQ(backend_.window("proxied"), nullptr);

  WindowSettings other;
  other.label = "other";
  backend_.fail_next_webview("engine refused");
  auto failed = shell.create_window(other);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "engine refused");
  // The half-made window does not linger, and the shell keeps running with `main`.
  auto* leftover = backend_.window("other");
  EXPECT_TRUE(leftover == nullptr || leftover->destroyed());
  EXPECT_FALSE(backend_.exit_code().has_value());
}

TEST_P(ShellTest, GroupsOpenWindowsWithOrWithoutAWebView) {
  Shell shell(backend_, context_, "k");
  auto& create = shell.bridge().services().create_window;
  ASSERT_TRUE(create);
  WindowSettings bare;
  bare.label = "tool/1";
  ASSERT_TRUE(create(bare, false).ok());
  ASSERT_NE(backend_.window("tool/1"), nullptr);
  EXPECT_EQ(backend_.webview("tool/1"), nullptr);

  WindowSettings full;
  full.label = "Ωmega";  // letters of any script
  ASSERT_TRUE(create(full, true).ok());
  EXPECT_NE(backend_.webview("Ωmega"), nullptr);
  EXPECT_EQ(create(full, true).error(), "a window with label `Ωmega` already exists");
}

TEST_P(ShellTest, TheEngineGetsOnlyTheProxysSchemeHostAndPort) {
  Shell shell(backend_, context_, "k");
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:secret@Proxy.Example:3128/some/path?q#f", "http://proxy.example:3128"},
      {"SOCKS5://[::1]", "socks5://[::1]:1080"},
      {"http://proxy.example", "http://proxy.example:80"},
  };
  int n = 0;
  for (const auto& [given, engine] : cases) {
    SCOPED_TRACE(given);
    WindowSettings proxied;
    proxied.label = "proxied" + std::to_string(n++);
    proxied.proxy_url = given;
    ASSERT_TRUE(shell.create_window(proxied).ok());
    EXPECT_EQ(backend_.webview(proxied.label)->spec().proxy_url, engine);
  }
  WindowSettings plain;
  plain.label = "plain";
  ASSERT_TRUE(shell.create_window(plain).ok());
  EXPECT_EQ(backend_.webview("plain")->spec().proxy_url, std::nullopt);
}

TEST_P(ShellTest, ApplicationPathsOpenOnTheContentSchemeOfTheWindowsOwnSetting) {
  Shell shell(backend_, context_, "k");
  const bool windows = GetParam() == Profile::windows;
  for (bool https : {false, true}) {
    WindowSettings settings;
    settings.label = https ? "secure" : "plain";
    settings.use_https_scheme = https;
    ASSERT_TRUE(shell.create_window(settings).ok());
    const std::string expected = windows ? (https ? "https://orvek.localhost/index.html"
                                                  : "http://orvek.localhost/index.html")
                                         : "orvek://localhost/index.html";
    const auto& spec = backend_.webview(settings.label)->spec();
    EXPECT_EQ(spec.url, expected);
    // The page's own scheme addresses follow the same setting.
    bool https_rendered = false;
    for (const auto& script : spec.init_scripts)
      https_rendered |= script.source.find(R"(JSON.parse('"https"'))") != std::string::npos;
    EXPECT_EQ(https_rendered, https);
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ShellTest, testing::Values(Profile::windows, Profile::linux),
                         [](const auto& param_info) {
                           return std::string(platform::platform_name(param_info.param));
                         });

}  // namespace
}  // namespace ovu
