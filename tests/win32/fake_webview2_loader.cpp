// Stands in for WebView2Loader.dll in the runtime check's tests. The answer comes from the
// environment, read at each call: OVU_FAKE_LOADER_ANSWER "version" answers a version,
// "no-version" success without one, anything else the loader's answer when no runtime is
// installed. Built without the query (OVU_FAKE_LOADER_WITHOUT_QUERY) it exports nothing the
// check asks for.

#include <windows.h>

#include <cwchar>

#ifndef OVU_FAKE_LOADER_WITHOUT_QUERY
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_executable_folder,
                                                 LPWSTR* version_info) {
  *version_info = nullptr;
  if (browser_executable_folder != nullptr) return E_INVALIDARG;
  wchar_t answer[32] = {};
  ::GetEnvironmentVariableW(L"OVU_FAKE_LOADER_ANSWER", answer, 32);
  if (std::wcscmp(answer, L"version") == 0) {
    static constexpr wchar_t kVersion[] = L"120.0.2210.91";
    auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc(sizeof kVersion));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::wmemcpy(copy, kVersion, sizeof kVersion / sizeof(wchar_t));
    *version_info = copy;
    return S_OK;
  }
  if (std::wcscmp(answer, L"no-version") == 0) return S_OK;
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
#else
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2Environment(void*) {
  return E_NOTIMPL;
}
#endif
