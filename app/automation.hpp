#pragma once

// Automated testing of the shell: WebDriver clients may drive its web views only when the
// environment the process starts in asks for it.

#include <string_view>

namespace ovu {

inline constexpr std::string_view kAutomationVariable = "ORVEK_WEBVIEW_AUTOMATION";

// Only the exact text "true" opens the shell to a driver: a value that merely looks like
// consent ("1", "TRUE", " true") keeps it closed, as does no value.
bool automation_requested(const char* value);

// Reads the variable from the process environment.
bool automation_requested_by_environment();

}  // namespace ovu
