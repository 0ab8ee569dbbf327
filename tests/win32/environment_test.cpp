// The WebView2 environment's creation against a stand-in loader (fake_environment_loader.cpp)
// beside this program: what the loader is given (the options object as the runtime reads it,
// the data folder) and how its answers reach the caller.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/webview2_environment.hpp"
#include "platform/win32/webview2_runtime.hpp"
#include "platform/win32/wide.hpp"
#include "tests/win32/fake_environment_call.hpp"

namespace ovu::platform::win32 {
namespace {

std::wstring fresh_temporary_folder(const wchar_t* name) {
  wchar_t base[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, base);
  return std::wstring(base) + L"ovu-environment-test-" + std::to_wstring(::GetCurrentProcessId()) +
         L"\\" + name;
}

class Environment : public testing::Test {
 protected:
  static void SetUpTestSuite() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void TearDown() override { ::SetEnvironmentVariableW(L"OVU_FAKE_ENVIRONMENT_ANSWER", nullptr); }

  // Creates the environment through the stand-in and returns what it saw.
  FakeEnvironmentCall create(const EnvironmentSettings& settings, const std::wstring& folder,
                             Status* status = nullptr) {
    // Each creation loads the stand-in anew, so what it records is this call's alone.
    EXPECT_EQ(::GetModuleHandleW(L"WebView2Loader.dll"), nullptr);
    auto loader = WebView2Loader::load();
    EXPECT_TRUE(loader.ok()) << (loader.ok() ? "" : loader.error());
    FakeEnvironmentCall call{};
    if (!loader.ok()) return call;
    const auto options = make_environment_options(settings);
    Status result = loader->create_environment(folder, options.get(), /*handler=*/nullptr);
    if (status != nullptr) *status = result;
    const auto read_call =
        reinterpret_cast<FakeEnvironmentCallFunction>(reinterpret_cast<void (*)()>(
            ::GetProcAddress(::GetModuleHandleW(L"WebView2Loader.dll"), "OvuFakeEnvironmentCall")));
    EXPECT_NE(read_call, nullptr);
    if (read_call != nullptr) read_call(&call);
    return call;
  }
};

TEST_F(Environment, TheLoaderReadsTheSettingsAsGiven) {
  // The arguments reach the engine exactly as the core computed them: no quoting, trimming or
  // re-encoding on the way.
  const struct {
    EnvironmentSettings settings;
    std::wstring arguments;
    std::wstring language;
  } cases[] = {
      {{"", "", false}, L"", L""},
      {{"--disable-features=msWebOOUI,msPdfOOUI --remote-debugging-port=9222", "de-CH", true},
       L"--disable-features=msWebOOUI,msPdfOOUI --remote-debugging-port=9222",
       L"de-CH"},
      {{"  --lang=\"fr FR\"\t--user-agent=Ovu\xc3\xa9 ", "zh-Hant-TW", false},
       L"  --lang=\"fr FR\"\t--user-agent=Ovu\u00e9 ",
       L"zh-Hant-TW"},
  };
  const std::wstring folder = fresh_temporary_folder(L"settings");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.settings.browser_arguments));
    Status status = ok_status();
    const FakeEnvironmentCall call = create(c.settings, folder, &status);
    EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error());
    ASSERT_TRUE(call.called);
    EXPECT_FALSE(call.browser_folder_given);
    ASSERT_TRUE(call.options_given);
    EXPECT_EQ(std::wstring(call.arguments), c.arguments);
    EXPECT_EQ(std::wstring(call.language), c.language);
    EXPECT_EQ(std::wstring(call.target_version), sdk_target_runtime_version());
    EXPECT_EQ(call.single_sign_on, c.settings.allow_single_sign_on);
    // The runtime frees what the getters hand out with CoTaskMemFree.
    EXPECT_TRUE(call.strings_from_task_allocator);
    // Newer options interfaces are refused, so the runtime keeps their defaults.
    EXPECT_EQ(call.newer_options_answer, E_NOINTERFACE);
    EXPECT_TRUE(call.newer_options_cleared);
  }
}

TEST_F(Environment, TheDataFolderExistsWithItsParentsBeforeTheLoaderIsAsked) {
  const std::wstring folder = fresh_temporary_folder(L"a\\b\\c\\EBWebView");
  ASSERT_EQ(::GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
  const FakeEnvironmentCall call = create({}, folder);
  EXPECT_EQ(std::wstring(call.data_folder), folder);
  EXPECT_TRUE(call.data_folder_existed);
}

TEST_F(Environment, AFolderThatCannotBeCreatedIsAnErrorAndTheLoaderIsNotAsked) {
  // A file where a parent folder should be.
  const std::wstring base = fresh_temporary_folder(L"blocked");
  const auto file_path = base + L"\\file";
  const auto made = create({}, base);  // creates base
  ASSERT_TRUE(made.data_folder_existed);
  HANDLE file = ::CreateFileW(file_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ::CloseHandle(file);

  const std::wstring blocked = file_path + L"\\profile";
  Status status = ok_status();
  const FakeEnvironmentCall call = create({}, blocked, &status);
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(call.called);
}

TEST_F(Environment, TheLoadersAnswersBecomeErrors) {
  const struct {
    const wchar_t* answer;
    bool ok;
    std::string error_part;
  } cases[] = {
      {L"success", true, ""},
      {L"no-runtime", false, std::string(kMissingRuntimeError)},
      {L"in-use", false, "in use by a browser started with other options"},
      {L"fail", false, "0x80004005"},
  };
  const std::wstring folder = fresh_temporary_folder(L"answers");
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.answer));
    ::SetEnvironmentVariableW(L"OVU_FAKE_ENVIRONMENT_ANSWER", c.answer);
    Status status = ok_status();
    const FakeEnvironmentCall call = create({}, folder, &status);
    EXPECT_TRUE(call.called);
    ASSERT_EQ(status.ok(), c.ok);
    if (!c.ok) {
      EXPECT_NE(status.error().find(c.error_part), std::string::npos) << status.error();
    }
  }
}

TEST(EnvironmentOptions, GettersAndSettersKeepTheRulesOfTheInterface) {
  const auto options = make_environment_options({"--a", "en-GB", false});
  EXPECT_EQ(options->get_AdditionalBrowserArguments(nullptr), E_POINTER);
  EXPECT_EQ(options->get_AllowSingleSignOnUsingOSPrimaryAccount(nullptr), E_POINTER);
  // Each call hands out a copy of its own, so the caller may free each.
  LPWSTR first = nullptr;
  LPWSTR second = nullptr;
  ASSERT_EQ(options->get_Language(&first), S_OK);
  ASSERT_EQ(options->get_Language(&second), S_OK);
  EXPECT_NE(first, second);
  EXPECT_STREQ(first, L"en-GB");
  ::CoTaskMemFree(first);
  ::CoTaskMemFree(second);

  ASSERT_EQ(options->put_Language(nullptr), S_OK);
  LPWSTR cleared = nullptr;
  ASSERT_EQ(options->get_Language(&cleared), S_OK);
  EXPECT_STREQ(cleared, L"");
  ::CoTaskMemFree(cleared);

  void* unknown = nullptr;
  ASSERT_EQ(options->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(options.get()));
  static_cast<IUnknown*>(unknown)->Release();
  void* newer = reinterpret_cast<void*>(1);
  EXPECT_EQ(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions3, &newer), E_NOINTERFACE);
  EXPECT_EQ(newer, nullptr);
}

}  // namespace
}  // namespace ovu::platform::win32
