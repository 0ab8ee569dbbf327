#include <gtest/gtest.h>

#include <string>

#include "app/data_folder.hpp"
#include "platform/fake/fake_backend.hpp"

namespace ovu {
namespace {

using platform::Profile;
using platform::fake::FakeDirectories;

constexpr std::string_view kIdentifier = "com.rozivuvo.vivazi.desktop";
constexpr std::string_view kDefaults =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    "--autoplay-policy=no-user-gesture-required";

TEST(WebViewDataFolder, LocalDataPlusIdentifierUnlessGiven) {
  FakeDirectories windows;
  windows.known_folders = {{"LocalAppData", R"(C:\Users\ana\AppData\Local)"}};
  EXPECT_EQ(web_view_data_folder(Profile::windows, std::nullopt, windows, kIdentifier),
            R"(C:\Users\ana\AppData\Local\com.rozivuvo.vivazi.desktop)");

  FakeDirectories linux_dirs;
  linux_dirs.home = "/home/ana";
  EXPECT_EQ(web_view_data_folder(Profile::linux, std::nullopt, linux_dirs, kIdentifier),
            "/home/ana/.local/share/com.rozivuvo.vivazi.desktop");
  linux_dirs.env_vars = {{"XDG_DATA_HOME", "/data"}};
  EXPECT_EQ(web_view_data_folder(Profile::linux, std::nullopt, linux_dirs, kIdentifier),
            "/data/com.rozivuvo.vivazi.desktop");

  // A named data directory is used as it is, even when the default could not be found.
  const std::optional<std::string> named = R"(D:\profiles\x\..)";
  EXPECT_EQ(web_view_data_folder(Profile::windows, named, FakeDirectories{}, kIdentifier), named);

  // No local data folder: no data folder at all, never one relative to the working folder.
  EXPECT_EQ(web_view_data_folder(Profile::windows, std::nullopt, FakeDirectories{}, kIdentifier),
            std::nullopt);
  EXPECT_EQ(web_view_data_folder(Profile::linux, std::nullopt, FakeDirectories{}, kIdentifier),
            std::nullopt);
}

TEST(BrowserArguments, DefaultsExtraArgumentsAndProxies) {
  struct Case {
    std::optional<std::string> additional;
    std::optional<std::string> proxy;
    std::string expected;  // prefixed "!" for an error text
  };
  const std::string d(kDefaults);
  const Case cases[] = {
      {std::nullopt, std::nullopt, d},
      {"--lang=de", std::nullopt, "--lang=de"},
      {"", std::nullopt, ""},
      {std::nullopt, "http://proxy.local:3128", d + " --proxy-server=http://proxy.local:3128"},
      {std::nullopt, "socks5://10.0.0.1:9050/", d + " --proxy-server=socks5://10.0.0.1:9050"},
      {std::nullopt, "HTTP://User:Secret@Proxy.Local:8080/path?q#f",
       d + " --proxy-server=http://proxy.local:8080"},
      {std::nullopt, "http://[::1]:8888", d + " --proxy-server=http://[::1]:8888"},
      {std::nullopt, "http://proxy.local", d + " --proxy-server=http://proxy.local:80"},
      {std::nullopt, "http://proxy.local:", d + " --proxy-server=http://proxy.local:80"},
      {std::nullopt, "socks5://proxy.local", d + " --proxy-server=socks5://proxy.local:1080"},
      // The proxy is checked even when the extra arguments replace everything else.
      {"--lang=de", "http://p:1", "--lang=de"},
      {"--lang=de", "ftp://p:1", "!Invalid proxy url"},
      {std::nullopt, "https://proxy.local:443", "!Invalid proxy url"},
      {std::nullopt, "socks4://proxy.local:1080", "!Invalid proxy url"},
      {std::nullopt, "proxy.local:8080", "!Invalid proxy url"},
      {std::nullopt, "http://", "!Invalid proxy url"},
      {std::nullopt, "http://user@:80", "!Invalid proxy url"},
      {std::nullopt, "http://p:65536", "!Invalid proxy url"},
      {std::nullopt, "http://p:80x", "!Invalid proxy url"},
      {std::nullopt, "http://p:-1", "!Invalid proxy url"},
      {std::nullopt, "http://a:1:2", "!Invalid proxy url"},
      {std::nullopt, "http://[zz]:1", "!Invalid proxy url"},
      {std::nullopt, "http://[::1", "!Invalid proxy url"},
      // Nothing in the address may leak into the command line as a switch of its own.
      {std::nullopt, "http://p --no-sandbox:80", "!Invalid proxy url"},
      {std::nullopt, "http://p\t--x:80", "!Invalid proxy url"},
      {std::nullopt, "http://p\"x:80", "!Invalid proxy url"},
  };
  for (const auto& c : cases) {
    WindowSettings settings;
    settings.additional_browser_args = c.additional;
    settings.proxy_url = c.proxy;
    const auto result = browser_arguments(settings);
    const auto label = c.proxy.value_or("(no proxy)");
    if (c.expected.starts_with('!')) {
      ASSERT_FALSE(result.ok()) << label << " gave " << *result;
      EXPECT_EQ(result.error(), c.expected.substr(1)) << label;
    } else {
      ASSERT_TRUE(result.ok()) << label << ": " << result.error();
      EXPECT_EQ(*result, c.expected) << label;
    }
  }
}

}  // namespace
}  // namespace ovu
