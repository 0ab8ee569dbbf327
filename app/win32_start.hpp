#pragma once

// The shell's start-up on Win32 + WebView2, shared by the product's entry and any program that
// runs the product's start-up against another address.

#include <string_view>

#include "platform/win32/win32_backend.hpp"

namespace ovu {

// The invoke key, the configuration (built on its own thread), the Win32 backend with the
// product's identity and with automation when the environment asks for it, then the shell's
// event loop until the last window closes. Returns the exit code; a start-up failure is fatal,
// among them a missing WebView2 runtime, once the user has been told.
int run_win32_shell(std::string_view web_app_url, platform::win32::BackendOptions options = {});

}  // namespace ovu
