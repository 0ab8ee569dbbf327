// Microsoft's WebView2Loader.dll from the SDK in the build, beside this program as it is beside
// the executable, in a Wine prefix without a WebView2 runtime (Wine has none): the runtime check
// and the environment's creation both meet the loader's own missing-runtime answer.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/win32/webview2_environment.hpp"
#include "platform/win32/webview2_runtime.hpp"

namespace ovu::platform::win32 {
namespace {

template <class Function>
Function loader_function(HMODULE loader, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(loader, name)));
}

TEST(RealLoader, AnswersThatNoRuntimeIsInstalled) {
  // The SDK's loader, not a stand-in: it has the exports the tests' loaders lack.
  const std::wstring path = executable_folder() + L"WebView2Loader.dll";
  LibraryHandle loader(::LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR));
  ASSERT_TRUE(loader) << ::GetLastError();
  ASSERT_NE(::GetProcAddress(loader.get(), "CompareBrowserVersions"), nullptr);
  const auto get_version = loader_function<HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*)>(
      loader.get(), "GetAvailableCoreWebView2BrowserVersionString");
  ASSERT_NE(get_version, nullptr);
  LPWSTR version = nullptr;
  EXPECT_EQ(get_version(nullptr, &version), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(version, nullptr);
  ::CoTaskMemFree(version);

  // What the start-up sees, which then shows the missing-runtime dialog.
  EXPECT_EQ(installed_runtime_version(), std::nullopt);
}

// Where the loader looks for an installed runtime, measured with this SDK's loader: the runtime's
// folder in ClientState\{runtime}\EBWebView (per user, then per machine), counted only when
// EBWebView\x64\EmbeddedBrowserWebView.dll is inside it, and the folder's name is the version.
// The pv value under Clients, which installers read, is not what it asks. The user's and the
// machine's registry are swapped, for this process only, for scratch keys, so no other program
// in the prefix sees a runtime.
class PlantedRuntime : public testing::Test {
 protected:
  static constexpr const wchar_t* kScratch = L"Software\\OvuRealLoaderTest";
  static constexpr const wchar_t* kRuntime = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

  void SetUp() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
    ASSERT_EQ(create_key(HKEY_CURRENT_USER, std::wstring(kScratch) + L"\\user", user_), 0);
    ASSERT_EQ(create_key(HKEY_CURRENT_USER, std::wstring(kScratch) + L"\\machine", machine_), 0);
    wchar_t temporary[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temporary);
    runtime_folder_ = std::wstring(temporary) + L"ovu-planted-runtime-" +
                      std::to_wstring(::GetCurrentProcessId()) + L"\\121.0.1.2";
    for (const wchar_t* part : {L"", L"\\EBWebView", L"\\EBWebView\\x64"}) {
      const std::wstring folder = runtime_folder_ + part;
      ::CreateDirectoryW(folder.substr(0, folder.find_last_of(L'\\')).c_str(), nullptr);
      ::CreateDirectoryW(folder.c_str(), nullptr);
    }
    ASSERT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, user_), 0);
    ASSERT_EQ(::RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_), 0);
  }
  void TearDown() override {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    ::RegCloseKey(user_);
    ::RegCloseKey(machine_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
    ::DeleteFileW(engine_file().c_str());
  }

  static LONG create_key(HKEY parent, const std::wstring& name, HKEY& key) {
    return ::RegCreateKeyExW(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                             nullptr);
  }
  // A string value in the swapped-in user registry.
  void set_user_value(const std::wstring& key_name, const wchar_t* name, const std::wstring& text) {
    HKEY key = nullptr;
    ASSERT_EQ(create_key(user_, key_name, key), 0);
    EXPECT_EQ(::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              0);
    ::RegCloseKey(key);
  }
  std::wstring engine_file() const {
    return runtime_folder_ + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
  }

  HKEY user_ = nullptr;
  HKEY machine_ = nullptr;
  std::wstring runtime_folder_;
};

TEST_F(PlantedRuntime, IsFoundByItsFolderAndEngineFile) {
  const std::wstring edge_update = L"Software\\Microsoft\\EdgeUpdate\\";
  // Only the installers' version value: no runtime for the loader.
  set_user_value(edge_update + L"Clients\\" + kRuntime, L"pv", L"120.0.0.0");
  EXPECT_EQ(installed_runtime_version(), std::nullopt);
  // The runtime's folder without the engine in it: still none.
  set_user_value(edge_update + L"ClientState\\" + kRuntime, L"EBWebView", runtime_folder_);
  EXPECT_EQ(installed_runtime_version(), std::nullopt);
  // The engine's file (any content) in place: the folder's name is the version.
  const HANDLE file = ::CreateFileW(engine_file().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ::CloseHandle(file);
  EXPECT_EQ(installed_runtime_version(), "121.0.1.2");
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Counts its calls; lives on the test's stack, so its references are not counted.
class CountingHandler final : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) ||
        IsEqualIID(iid, IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT, ICoreWebView2Environment*) override {
    ++calls;
    return S_OK;
  }
  int calls = 0;
};
#pragma GCC diagnostic pop

TEST(RealLoader, CreatingAnEnvironmentFailsAsAMissingRuntime) {
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  auto loader = WebView2Loader::load();
  ASSERT_TRUE(loader.ok()) << loader.error();
  wchar_t temporary[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temporary);
  const std::wstring folder = std::wstring(temporary) + L"ovu-real-loader-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"\\EBWebView";
  const auto options =
      make_environment_options({"--disable-features=msSmartScreenProtection", "", false});
  CountingHandler handler;
  const Status status = loader->create_environment(folder, options.get(), &handler);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), kMissingRuntimeError);
  // The refusal is the answer: the handler is not called as well, neither at once nor from the
  // message loop afterwards.
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  EXPECT_EQ(handler.calls, 0);
  ::CoUninitialize();
}

}  // namespace
}  // namespace ovu::platform::win32
