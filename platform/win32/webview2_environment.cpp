/*
 * Gets a WebView2 environment started: it packs the settings into a COM options object, loads the
 * loader library beside the executable and calls its creation function. A caller first obtains a
 * loader from load(), which either yields one holding both the library and the function or an
 * error, then passes options and a completion handler to create_environment(). That call reports
 * only whether creation could be started; the environment itself reaches the handler later.
 * Failure codes are turned into text by one shared function, where an empty string means success.
 */
#include "platform/win32/webview2_environment.hpp"

#include <ovu_webview2_sdk.h>

#include <cwchar>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/win32/com.hpp"
#include "platform/win32/webview2_runtime.hpp"
#include "platform/win32/wide.hpp"

namespace ovu::platform::win32 {
namespace {

// A copy the receiver frees with CoTaskMemFree, as the options interface requires of every
// string it hands out.
HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  // The size counts the terminator: "en" takes 3 wide characters, 6 bytes. Empty text still yields
  // an allocated string holding just the terminator, not null.
  if (out == nullptr) return E_POINTER;
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(*out, text.c_str(), text.size() + 1);
  return S_OK;
}

// Only the first options interface: the runtime asks for the newer ones and, told E_NOINTERFACE,
// keeps their defaults.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  // The strings are converted into members here, so the settings need not outlive the constructor.
  explicit EnvironmentOptions(const EnvironmentSettings& settings)
      : ComObject(IID_ICoreWebView2EnvironmentOptions),
        arguments_(widen(settings.browser_arguments)),
        language_(widen(settings.language)),
        target_version_(sdk_target_runtime_version()),
        single_sign_on_(settings.allow_single_sign_on) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return put(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return copy_out(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return put(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return put(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = single_sign_on_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    // Any nonzero BOOL counts as true, and the getter then hands back exactly TRUE.
    single_sign_on_ = allow != FALSE;
    return S_OK;
  }

 private:
  // Private, so the object cannot live on the stack or be deleted by outside code; its lifetime is
  // left to COM reference counting.
  ~EnvironmentOptions() override = default;

  // Null clears the field, since assigning a null pointer to a wstring is undefined.
  static HRESULT put(std::wstring& field, LPCWSTR value) {
    field = value != nullptr ? value : L"";
    return S_OK;
  }

  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_;
  bool single_sign_on_;
};

}  // namespace

std::wstring sdk_target_runtime_version() {
  return OVU_WEBVIEW2_TARGET_RUNTIME_VERSION;
}

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(
    const EnvironmentSettings& settings) {
  return ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(settings));
}

Result<WebView2Loader> WebView2Loader::load() {
  const std::wstring folder = executable_folder();
  if (folder.empty()) return error("runtime error: the executable's folder is unknown");
  // By full path only, as the runtime check loads it: a loader planted on the search path is
  // never the one that runs.
  const std::wstring path = folder + L"WebView2Loader.dll";
  // These flags need a full path. They limit the search for the library's own dependencies to its
  // folder and System32, leaving out the current directory and PATH.
  LibraryHandle library(::LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!library) {
    return error("runtime error: cannot load " + narrow(path) + " (error " +
                 std::to_string(::GetLastError()) + ")");
  }
  // The step through a plain function pointer keeps compilers from warning about a cast between
  // unrelated function types.
  const auto create = reinterpret_cast<CreateFunction>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(library.get(), "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr)
    return error("runtime error: " + narrow(path) + " cannot create a WebView2 environment");
  // The function's address is valid only while the library stays loaded, so the loader takes both
  // together.
  return WebView2Loader(std::move(library), create);
}

std::string environment_error(HRESULT result, const std::wstring& data_folder) {
  if (SUCCEEDED(result)) return {};
  // Win32 codes arrive wrapped as HRESULTs: ERROR_FILE_NOT_FOUND is 2, so it is compared as
  // 0x80070002.
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return std::string(kMissingRuntimeError);
  // Another process of this runtime already runs on the folder with other options; retrying
  // cannot succeed while it lives.
  if (result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
    return "runtime error: the data folder " + narrow(data_folder) +
           " is in use by a browser started with other options";
  }
  return "runtime error: cannot create a WebView2 environment (" + hresult_text(result) + ")";
}

Status WebView2Loader::create_environment(
    const std::wstring& data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!data_folder.empty()) {
    // The runtime creates only the last level of the folder itself.
    std::error_code failure;
    // The error_code overload reports failure without throwing; a folder that already exists is no
    // failure.
    std::filesystem::create_directories(std::filesystem::path(data_folder), failure);
    if (failure) {
      return error("runtime error: cannot create the data folder " + narrow(data_folder) + ": " +
                   failure.message());
    }
  }
  // The null first argument selects the installed runtime rather than a fixed browser folder. An
  // empty data folder is passed as null too, which leaves the location to WebView2's default.
  const HRESULT result =
      create_(nullptr, data_folder.empty() ? nullptr : data_folder.c_str(), options, handler);
  if (auto failed = environment_error(result, data_folder); !failed.empty()) return error(failed);
  return ok_status();
}

}  // namespace ovu::platform::win32
