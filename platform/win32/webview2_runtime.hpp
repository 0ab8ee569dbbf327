#pragma once

// Whether this user can run WebView2 at all, and what the user is told when not. Both are asked
// before any web view exists, so they work with the loader library alone.

#include <optional>
#include <string>
#include <string_view>

namespace ovu::platform::win32 {

// Microsoft's page for downloading the WebView2 runtime. The missing-runtime dialog links to it;
// the installers name it too.
inline constexpr std::string_view kRuntimeDownloadUrl =
    "https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

// The error a web view's creation fails with when there is no runtime.
inline constexpr std::string_view kMissingRuntimeError =
    "Could not find the webview runtime, make sure it is installed";

// The version of the WebView2 runtime the loader would use, as the loader words it. None when
// WebView2Loader.dll is not beside the executable (it is loaded from there only, never from the
// search path), lacks the query, or finds no runtime.
std::optional<std::string> installed_runtime_version();

// Tells the user the runtime is missing, with a link to the download page, and waits until the
// user dismisses it. Main thread; there is no owner window.
void show_missing_runtime_dialog();

// Whether a link the dialog reports clicked may be opened: only the download page is, exactly.
bool opens_from_dialog(std::wstring_view target);

// The executable's own folder, with its trailing separator, where the loader must be; empty when
// Windows cannot say.
std::wstring executable_folder();

}  // namespace ovu::platform::win32
