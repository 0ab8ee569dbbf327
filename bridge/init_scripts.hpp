#pragma once

// The scripts every document of a web view starts with, rendered for one profile.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "model/config.hpp"
#include "platform/platform.hpp"
#include "platform/profile.hpp"

namespace ovu::bridge {

// JSON.parse('…') around the value's JSON text, backslash and single quote escaped. Throws
// nlohmann::json::type_error when the value holds text that is not UTF-8.
std::string render_template_value(const nlohmann::json& value);

// Replaces every occurrence of `placeholder` (for "__TEMPLATE_x__" pass the rendered value).
// Text that `value` brings in is not searched again.
std::string replace_all(std::string text, std::string_view placeholder, std::string_view value);

// Rendered once per process; every web view gets the same text.
std::string render_invoke_transport(platform::Profile profile, std::string_view invoke_key);

// "(function () { " + script + " })();"
std::string wrap_group_script(std::string_view script);

// The profile's name as page scripts spell it, as a JSON.parse expression.
std::string rendered_platform_name(platform::Profile profile);

// Entries 1..n of a web view's list, in registration order (the web view layer registers its
// own message shim first); the last entry fixes every member the group scripts defined. Fails
// when a label cannot be written as JSON.
Result<std::vector<platform::InitScript>> build_init_script_list(
    platform::Profile profile, std::string_view invoke_transport, std::string_view window_label,
    std::string_view webview_label, bool use_https_scheme, const SecurityConfig& security,
    const std::vector<std::string>& group_scripts /* unwrapped, in group registration order */);

}  // namespace ovu::bridge
