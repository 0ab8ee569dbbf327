/*
 * Builds the text of a web view's start scripts by filling placeholders in embedded JavaScript.
 * Single values go through render_template_value and replace_all, one placeholder after another;
 * where several pieces meet in one text, format fills them together. The text that
 * render_invoke_transport makes is handed to build_init_script_list by its caller, and that
 * function adds the labels, the bundle and the wrapped group scripts and fixes their order.
 * Nothing here keeps state between calls.
 */
#include "bridge/init_scripts.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include <nlohmann/json.hpp>

#include "bridge/wire.hpp"

namespace ovu::bridge {

namespace embedded {
extern const std::string_view bootstrap_js;
extern const std::string_view invoke_transport_js;
extern const std::string_view message_encoder_js;
extern const std::string_view metadata_js;
extern const std::string_view fix_plugins_js;
extern const std::string_view init_bundle_js;
extern const std::string_view freeze_prototype_js;
extern const std::string_view pattern_js;
extern const std::string_view ipc_js;
extern const std::string_view core_js;
extern const std::string_view event_init_js;
}  // namespace embedded

namespace {

// The channel data fetch command; the transport keeps it on the custom scheme.
constexpr std::string_view kFetchChannelDataCommand = "plugin:__ORVEK_CHANNEL__|fetch";

// Fills several placeholders in one pass, so a value (a page-chosen label, say) that happens to
// contain another placeholder's text is never rewritten.
std::string format(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  // Placeholders must not be empty: an empty one is found at pos itself, so pos would stop
  // advancing. With X filled by "Y" and Y by "1", the text "X-Y" becomes "Y-1", since the search
  // resumes behind the placeholder in the source text.
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t best = std::string_view::npos;
    const std::pair<std::string_view, std::string_view>* match = nullptr;
    // The strict comparison passes over absent fields, whose position is npos, and lets the
    // earlier field win when two start at the same place.
    for (const auto& field : fields) {
      const std::size_t at = text.find(field.first, pos);
      if (at < best) {
        best = at;
        match = &field;
      }
    }
    if (match == nullptr) {
      break;
    }
    out.append(text, pos, best - pos);
    out.append(match->second);
    pos = best + match->first.size();
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

}  // namespace

std::string render_template_value(const nlohmann::json& value) {
  return json_parse_expression(value.dump());
}

std::string replace_all(std::string text, std::string_view placeholder, std::string_view value) {
  // find reports an empty placeholder at the position it starts from, so the loop below would
  // insert without end.
  if (placeholder.empty()) {
    return text;
  }
  std::size_t pos = 0;
  while ((pos = text.find(placeholder, pos)) != std::string::npos) {
    text.replace(pos, placeholder.size(), value);
    pos += value.size();
  }
  return text;
}

std::string render_invoke_transport(platform::Profile profile, std::string_view invoke_key) {
  std::string text(embedded::invoke_transport_js);
  // The encoder goes in first, so the later steps also fill placeholders inside its text; the key
  // goes in last, so no other step searches it.
  text =
      replace_all(std::move(text), "__RAW_process_ipc_message_fn__", embedded::message_encoder_js);
  text = replace_all(std::move(text), "__TEMPLATE_os_name__", rendered_platform_name(profile));
  text = replace_all(std::move(text), "__TEMPLATE_fetch_channel_data_command__",
                     render_template_value(std::string(kFetchChannelDataCommand)));
  text = replace_all(std::move(text), "__TEMPLATE_invoke_key__",
                     render_template_value(std::string(invoke_key)));
  return text;
}

std::string rendered_platform_name(platform::Profile profile) {
  return render_template_value(std::string(platform::platform_name(profile)));
}

std::string wrap_group_script(std::string_view script) {
  std::string out = "(function () { ";
  out += script;
  out += " })();";
  return out;
}

Result<std::vector<platform::InitScript>> build_init_script_list(
    platform::Profile profile, std::string_view invoke_transport, std::string_view window_label,
    std::string_view webview_label, bool use_https_scheme, const SecurityConfig& security,
    const std::vector<std::string>& group_scripts) {
  std::string window_literal;
  std::string webview_literal;
  // dump throws on a label that is not UTF-8; catching that here gives the caller a failed Result.
  // The quotes and escapes belong to the literal: the label a"b becomes "a\"b".
  try {
    window_literal = nlohmann::json(std::string(window_label)).dump();
    webview_literal = nlohmann::json(std::string(webview_label)).dump();
  } catch (const nlohmann::json::exception& e) {
    return error(std::string("cannot write the web view's labels into its scripts: ") + e.what());
  }

  // The double braces make one name and value pair, so this is the object {"pattern":"brownfield"}
  // and not an array of two strings.
  const std::string pattern =
      replace_all(std::string(embedded::pattern_js), "__TEMPLATE_pattern__",
                  render_template_value(nlohmann::json{{"pattern", "brownfield"}}));
  const std::string ipc = replace_all(std::string(embedded::ipc_js),
                                      "__TEMPLATE_isolation_origin__", render_template_value(""));
  std::string core = replace_all(std::string(embedded::core_js), "__TEMPLATE_os_name__",
                                 rendered_platform_name(profile));
  core = replace_all(std::move(core), "__TEMPLATE_protocol_scheme__",
                     render_template_value(use_https_scheme ? "https" : "http"));
  // The pieces are complete by now and go in with one pass, so nothing inside them is taken for a
  // placeholder of the bundle. With freezing off, its placeholder is replaced by nothing.
  const std::string bundle =
      format(embedded::init_bundle_js,
             {{"__RAW_freeze_prototype__",
               security.freeze_prototype ? embedded::freeze_prototype_js : std::string_view()},
              {"__RAW_pattern_script__", pattern},
              {"__RAW_ipc_script__", ipc},
              {"__RAW_core_script__", core},
              {"__RAW_event_initialization_script__", embedded::event_init_js}});

  std::vector<platform::InitScript> list;
  // Five fixed entries plus the group scripts: two group scripts make seven entries, with theirs
  // fifth and sixth.
  list.reserve(5 + group_scripts.size());
  list.push_back({std::string(embedded::bootstrap_js), true});
  list.push_back({std::string(invoke_transport), true});
  list.push_back({format(embedded::metadata_js, {{"__FORMAT_window_label__", window_literal},
                                                 {"__FORMAT_webview_label__", webview_literal}}),
                  true});
  list.push_back({bundle, true});
  for (const std::string& script : group_scripts) {
    list.push_back({wrap_group_script(script), true});
  }
  list.push_back({std::string(embedded::fix_plugins_js), true});
  return list;
}

}  // namespace ovu::bridge
