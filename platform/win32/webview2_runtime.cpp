#include "platform/win32/webview2_runtime.hpp"

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <string>

#include "platform/win32/wide.hpp"
#include "platform/win32/win_handle.hpp"

namespace ovu::platform::win32 {
namespace {

// GetProcAddress's answer as the function it names. The detour through void (*)() is the one
// cast GCC accepts between unrelated function types without a warning.
template <class Function>
Function find_function(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(library, name)));
}

using GetVersionString = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_executable_folder,
                                                  LPWSTR* version_info);
using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG* config, int* button,
                                                    int* radio_button, BOOL* verification);

HRESULT CALLBACK on_dialog_notification(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    const auto* target = reinterpret_cast<const wchar_t*>(lparam);
    if (target != nullptr && opens_from_dialog(target))
      ::ShellExecuteW(nullptr, nullptr, target, nullptr, nullptr, SW_SHOWNORMAL);
  }
  // S_OK keeps the dialog open after a click; only its button or cancelling closes it.
  return S_OK;
}

// The dialog's three paragraphs; the second ends in the download page's address, as a link
// where the dialog can show one.
std::wstring dialog_text(std::wstring_view address) {
  return L"Could not find the WebView2 Runtime.\n\n"
         L"Make sure it is installed or download it from " +
         std::wstring(address) +
         L"\n\n"
         L"You may have it installed on another user account, but it is not available for "
         L"this one.";
}

}  // namespace

std::wstring executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A path that filled the buffer may have been cut short: ask again with more room.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  const auto separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring{} : path.substr(0, separator + 1);
}

std::optional<std::string> installed_runtime_version() {
  const std::wstring folder = executable_folder();
  if (folder.empty()) return std::nullopt;
  // The full path keeps the search path out of it, so a loader planted in the current folder
  // or on PATH is never the one loaded; the loader's own dependencies come from its folder and
  // System32 only.
  const std::wstring loader_path = folder + L"WebView2Loader.dll";
  LibraryHandle loader(
      ::LoadLibraryExW(loader_path.c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!loader) return std::nullopt;
  const auto get_version =
      find_function<GetVersionString>(loader.get(), "GetAvailableCoreWebView2BrowserVersionString");
  if (get_version == nullptr) return std::nullopt;

  LPWSTR raw_version = nullptr;
  const HRESULT result = get_version(nullptr, &raw_version);
  const CoTaskMemPtr<wchar_t> version(raw_version);
  if (FAILED(result) || version == nullptr || *version == L'\0') return std::nullopt;
  return narrow(version.get());
}

bool opens_from_dialog(std::wstring_view target) {
  return target == widen(kRuntimeDownloadUrl);
}

void show_missing_runtime_dialog() {
  const std::wstring url = widen(kRuntimeDownloadUrl);
  const std::wstring text = dialog_text(L"<A href=\"" + url + L"\">" + url + L"</A>");
  // Looked up at run time: TaskDialogIndirect exists only in version 6 of the common controls,
  // which the manifest selects; an import would keep the program from starting at all where
  // version 5 is what the loader binds. System32 only, after the manifest's redirection.
  LibraryHandle controls(::LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  const auto task_dialog =
      controls ? find_function<TaskDialogIndirectFunction>(controls.get(), "TaskDialogIndirect")
               : nullptr;
  if (task_dialog != nullptr) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = nullptr;
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = L"Error";
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = text.c_str();
    config.pfCallback = on_dialog_notification;
    if (SUCCEEDED(task_dialog(&config, nullptr, nullptr, nullptr))) return;
  }
  // Without the task dialog the user still learns why nothing opens, with the address as text.
  ::MessageBoxW(nullptr, dialog_text(url).c_str(), L"Error", MB_OK | MB_ICONERROR);
}

}  // namespace ovu::platform::win32
