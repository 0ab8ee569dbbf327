#pragma once

// The "webview" command group: the web views of the shell's windows, and new windows that carry
// one.

#include <string_view>

#include "bridge/command.hpp"

namespace ovu::commands {

bridge::CommandGroup webview_group();

// The answer of `create_webview`: the shell creates web views only together with their window.
inline constexpr std::string_view kCreateWebviewNotEnabled =
    "creating a web view inside an existing window is not enabled in this shell; use "
    "create_webview_window";

}  // namespace ovu::commands
