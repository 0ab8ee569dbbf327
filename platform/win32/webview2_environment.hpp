#pragma once

// The start of a WebView2 web view: the environment every web view of the shell shares, created
// through the loader beside the executable with the shell's own options object.

#include <windows.h>

#include <WebView2.h>

#include <string>

#include "base/result.hpp"
#include "platform/win32/win_handle.hpp"

namespace ovu::platform::win32 {

// The runtime version the WebView2 SDK in the build was made for; an older runtime may lack what
// the shell asks of it.
std::wstring sdk_target_runtime_version();

// What the environment is created with.
struct EnvironmentSettings {
  // The engine's command-line arguments, exactly as the core computed them.
  std::string browser_arguments;
  // The user interface language (BCP 47), empty for the system's.
  std::string language;
  bool allow_single_sign_on = false;
};

// The shell's ICoreWebView2EnvironmentOptions, holding the settings and the SDK's target runtime
// version. Its string getters hand out CoTaskMemAlloc'ed copies, which the caller frees.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(
    const EnvironmentSettings& settings);

// What went wrong, for a failure `result` of the environment's creation on `data_folder`; empty
// for success.
std::string environment_error(HRESULT result, const std::wstring& data_folder);

// WebView2Loader.dll, loaded from the executable's folder only. It stays loaded as long as this
// object lives: the handler given to create_environment is called from its code.
class WebView2Loader {
 public:
  static Result<WebView2Loader> load();

  // Creates the data folder (with its parents; empty: none, the runtime's default) and asks the
  // loader for an environment of the installed runtime on it. The handler runs later, on this
  // thread's message loop; an error here means it never will. Main thread, after
  // CoInitializeEx(COINIT_APARTMENTTHREADED).
  Status create_environment(const std::wstring& data_folder,
                            ICoreWebView2EnvironmentOptions* options,
                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

 private:
  using CreateFunction =
      HRESULT(STDAPICALLTYPE*)(PCWSTR browser_executable_folder, PCWSTR user_data_folder,
                               ICoreWebView2EnvironmentOptions* options,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

  WebView2Loader(LibraryHandle library, CreateFunction create)
      : library_(std::move(library)), create_(create) {}

  LibraryHandle library_;
  CreateFunction create_ = nullptr;
};

}  // namespace ovu::platform::win32
