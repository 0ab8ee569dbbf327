// The WebView2 runtime check against stand-in loaders (fake_webview2_loader.cpp), placed beside
// this program or planted where a search would find them, and the missing-runtime dialog's link
// filter. The program sits in a folder of its own, with the stand-ins in subfolders.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/win32/webview2_runtime.hpp"

namespace ovu::platform::win32 {
namespace {

class RuntimeVersion : public testing::Test {
 protected:
  void SetUp() override { ::DeleteFileW(beside_.c_str()); }
  void TearDown() override {
    // Each check unloads the loader again, so the next one reads the file anew.
    EXPECT_EQ(::GetModuleHandleW(L"WebView2Loader.dll"), nullptr);
    ::DeleteFileW(beside_.c_str());
    ::SetEnvironmentVariableW(L"OVU_FAKE_LOADER_ANSWER", nullptr);
  }

  void place_beside(const wchar_t* subfolder) {
    const std::wstring source = folder_ + subfolder + L"\\WebView2Loader.dll";
    ASSERT_TRUE(::CopyFileW(source.c_str(), beside_.c_str(), FALSE)) << ::GetLastError();
  }

  const std::wstring folder_ = executable_folder();
  const std::wstring beside_ = folder_ + L"WebView2Loader.dll";
};

TEST_F(RuntimeVersion, IsWhatTheLoaderBesideTheExecutableAnswers) {
  place_beside(L"fake-loader");
  const struct {
    const wchar_t* answer;
    std::optional<std::string> version;
  } cases[] = {
      {L"version", "120.0.2210.91"},
      // What the loader answers when no runtime is installed (Wine has none).
      {L"no-runtime", std::nullopt},
      {L"no-version", std::nullopt},
  };
  for (const auto& c : cases) {
    ::SetEnvironmentVariableW(L"OVU_FAKE_LOADER_ANSWER", c.answer);
    EXPECT_EQ(installed_runtime_version(), c.version) << testing::PrintToString(c.answer);
  }
}

TEST_F(RuntimeVersion, NoneFromALoaderPlantedOnTheSearchPath) {
  // A loader that would answer a version, in the current folder and first on PATH, where a
  // search by name would find it; none beside the executable.
  const std::wstring planted = folder_ + L"fake-loader";
  ::SetEnvironmentVariableW(L"OVU_FAKE_LOADER_ANSWER", L"version");
  wchar_t old_directory[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, old_directory);
  std::wstring old_path(32767, L'\0');
  old_path.resize(::GetEnvironmentVariableW(L"PATH", old_path.data(), 32767));
  ASSERT_TRUE(::SetCurrentDirectoryW(planted.c_str()));
  ::SetEnvironmentVariableW(L"PATH", (planted + L";" + old_path).c_str());

  const auto version = installed_runtime_version();
  const bool planted_loaded = ::GetModuleHandleW(L"WebView2Loader.dll") != nullptr;

  ::SetCurrentDirectoryW(old_directory);
  ::SetEnvironmentVariableW(L"PATH", old_path.c_str());
  EXPECT_EQ(version, std::nullopt);
  EXPECT_FALSE(planted_loaded);
}

TEST_F(RuntimeVersion, NoneFromALoaderWithoutTheQuery) {
  place_beside(L"fake-loader-without-query");
  ::SetEnvironmentVariableW(L"OVU_FAKE_LOADER_ANSWER", L"version");
  EXPECT_EQ(installed_runtime_version(), std::nullopt);
}

TEST(MissingRuntimeDialog, OpensTheDownloadPageAndNothingElse) {
  EXPECT_TRUE(opens_from_dialog(L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/"));
  for (const wchar_t* target : {
           L"",
           L"https://developer.microsoft.com/en-us/microsoft-edge/webview2",
           L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/?x=1",
           L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/ ",
           L"HTTPS://DEVELOPER.MICROSOFT.COM/en-us/microsoft-edge/webview2/",
           L"http://developer.microsoft.com/en-us/microsoft-edge/webview2/",
           L"https://developer.microsoft.com.example/en-us/microsoft-edge/webview2/",
           L"C:\\Windows\\System32\\calc.exe",
           L"file:///C:/Windows/System32/calc.exe",
       }) {
    EXPECT_FALSE(opens_from_dialog(target)) << testing::PrintToString(std::wstring(target));
  }
}

}  // namespace
}  // namespace ovu::platform::win32
