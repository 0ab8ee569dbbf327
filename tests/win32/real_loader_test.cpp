// Microsoft's WebView2Loader.dll from the SDK in the build, beside this program as it is beside
// the executable, in a Wine prefix without a WebView2 runtime (Wine has none): the runtime check
// and the environment's creation both meet the loader's own missing-runtime answer.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/webview2_environment.hpp"
#include "platform/win32/webview2_runtime.hpp"

namespace ovu::platform::win32 {
namespace {

std::wstring own_folder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

template <class Function>
Function loader_function(HMODULE loader, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(loader, name)));
}

TEST(RealLoader, AnswersThatNoRuntimeIsInstalled) {
  // The SDK's loader, not a stand-in: it has the exports the tests' loaders lack.
  const std::wstring path = own_folder() + L"WebView2Loader.dll";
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
