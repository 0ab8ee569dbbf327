// Stands for WebView2Loader.dll beside the web view tests: it claims an installed runtime and
// hands every environment request to the factory the test program registered (a FakeRuntime,
// through install_fake_runtime), so the shell loads it by full path exactly as the real loader
// and still reaches the test's fakes.

#include <windows.h>

#include <WebView2.h>

#include <cwchar>

#include "tests/win32/fake_webview2.hpp"

namespace {

ovu::win32_test::EnvironmentFactory factory = nullptr;

}  // namespace

extern "C" __declspec(dllexport) void __cdecl OvuSetEnvironmentFactory(
    ovu::win32_test::EnvironmentFactory new_factory) {
  factory = new_factory;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version_info) {
  if (version_info == nullptr) return E_POINTER;
  static constexpr wchar_t kVersion[] = L"120.0.0.0";
  *version_info = static_cast<LPWSTR>(::CoTaskMemAlloc(sizeof kVersion));
  if (*version_info == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(*version_info, kVersion, sizeof kVersion / sizeof(wchar_t));
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_executable_folder, PCWSTR user_data_folder,
    ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (factory == nullptr) return E_UNEXPECTED;
  return factory(browser_executable_folder, user_data_folder, options, handler);
}
