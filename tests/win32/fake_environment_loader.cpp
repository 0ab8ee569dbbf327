// Stands for WebView2Loader.dll in the environment tests: CreateCoreWebView2EnvironmentWithOptions
// reads the options object the way the runtime does (every string through its getter, freed with
// CoTaskMemFree; the newer options interfaces asked for) and records what it saw, which the test
// reads back through OvuFakeEnvironmentCall. The answer comes from OVU_FAKE_ENVIRONMENT_ANSWER:
// "no-runtime", "in-use" (another browser on the folder with other options), "fail", or success.

#include <windows.h>

#include <WebView2.h>

#include <cwchar>

#include "tests/win32/fake_environment_call.hpp"

namespace {

FakeEnvironmentCall last_call;

void copy_text(wchar_t (&to)[kFakeTextSize], const wchar_t* from) {
  std::wcsncpy(to, from != nullptr ? from : L"", kFakeTextSize - 1);
  to[kFakeTextSize - 1] = L'\0';
}

// Reads one string property as the runtime would, noting whether the memory came from the COM
// task allocator (the only one the runtime frees with).
template <class Getter>
bool read_string(ICoreWebView2EnvironmentOptions* options, Getter getter,
                 wchar_t (&to)[kFakeTextSize]) {
  LPWSTR value = nullptr;
  if (FAILED((options->*getter)(&value)) || value == nullptr) return false;
  copy_text(to, value);
  IMalloc* allocator = nullptr;
  bool from_task_allocator = false;
  if (SUCCEEDED(::CoGetMalloc(1, &allocator))) {
    from_task_allocator = allocator->DidAlloc(value) == 1;
    allocator->Release();
  }
  ::CoTaskMemFree(value);
  return from_task_allocator;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_executable_folder, PCWSTR user_data_folder,
    ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  last_call = FakeEnvironmentCall{};
  last_call.called = true;
  last_call.browser_folder_given = browser_executable_folder != nullptr;
  copy_text(last_call.data_folder, user_data_folder);
  const DWORD attributes = user_data_folder != nullptr ? ::GetFileAttributesW(user_data_folder)
                                                       : INVALID_FILE_ATTRIBUTES;
  last_call.data_folder_existed =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  last_call.handler_given = handler != nullptr;
  if (options != nullptr) {
    last_call.options_given = true;
    bool all_from_task_allocator = true;
    all_from_task_allocator &=
        read_string(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments,
                    last_call.arguments);
    all_from_task_allocator &=
        read_string(options, &ICoreWebView2EnvironmentOptions::get_Language, last_call.language);
    all_from_task_allocator &=
        read_string(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion,
                    last_call.target_version);
    last_call.strings_from_task_allocator = all_from_task_allocator;
    BOOL single_sign_on = FALSE;
    last_call.single_sign_on =
        SUCCEEDED(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&single_sign_on)) &&
        single_sign_on;
    void* newer = reinterpret_cast<void*>(1);
    last_call.newer_options_answer =
        options->QueryInterface(IID_ICoreWebView2EnvironmentOptions2, &newer);
    last_call.newer_options_cleared = newer == nullptr;
    if (newer != nullptr && newer != reinterpret_cast<void*>(1))
      static_cast<IUnknown*>(newer)->Release();
  }

  wchar_t answer[32] = {};
  ::GetEnvironmentVariableW(L"OVU_FAKE_ENVIRONMENT_ANSWER", answer, 32);
  if (std::wcscmp(answer, L"no-runtime") == 0) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (std::wcscmp(answer, L"in-use") == 0) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  if (std::wcscmp(answer, L"fail") == 0) return E_FAIL;
  return S_OK;
}

extern "C" __declspec(dllexport) void OvuFakeEnvironmentCall(FakeEnvironmentCall* call) {
  *call = last_call;
}
