#pragma once

// The shell's start-up on GTK + WebKitGTK, shared by the product's entry and the programs that
// run the product's start-up against another address (the WebDriver test's).

#include <string_view>

#include "platform/gtk/gtk_backend.hpp"

namespace ovu {

// The invoke key, the configuration (built on its own thread), the GTK backend with the
// product's identity and with automation when the environment asks for it, then the shell's
// event loop until the last window closes. Returns the exit code; a start-up failure is fatal.
int run_gtk_shell(std::string_view web_app_url, platform::gtk::BackendOptions options = {});

}  // namespace ovu
