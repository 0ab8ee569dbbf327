#include "bridge/bridge.hpp"

#include <algorithm>

#include "bridge/init_scripts.hpp"
#include "bridge/url.hpp"

namespace ovu::bridge {

namespace {
constexpr std::string_view kInvokeScheme = "ipc";

bool has_scheme(const platform::WebViewSpec& spec, std::string_view name) {
  return std::any_of(spec.schemes.begin(), spec.schemes.end(),
                     [&](const auto& entry) { return entry.first == name; });
}
}  // namespace

Bridge::Bridge(platform::Backend& backend, const AppConfig& config, const PermissionTable& table,
               const AssetTable& assets, std::string invoke_key)
    : Bridge(backend, config, AccessTables::of(table), assets, std::move(invoke_key), {}) {}

Bridge::Bridge(platform::Backend& backend, const AppConfig& config, AccessTables tables,
               const AssetTable& assets, std::string invoke_key, BridgeOptions options)
    : backend_(backend),
      config_(config),
      shared_{backend, config, backend.profile()},
      registry_(make_shell_registry(backend.profile())),
      dispatcher_(tables,
                  OriginClassifier(backend.profile(), config.frontend_url,
                                   std::move(options.registered_schemes)),
                  registry_, shared_),
      invoke_(backend, invoke_key,
              [this](InvokeRequest request, Responder responder,
                     const std::shared_ptr<WebViewRef>& webview) {
                dispatcher_.dispatch(std::move(request), std::move(responder), webview);
              }),
      content_(options.content_settings ? std::move(*options.content_settings)
                                        : ContentSchemeSettings::from(config.security),
               assets, std::move(options.nonce)),
      invoke_transport_(render_invoke_transport(backend.profile(), invoke_key)) {}

Bridge::~Bridge() {
  // Handlers the platform still holds must find no web view behind them.
  for (auto& [webview, ref] : live_) ref->detach();
}

Status Bridge::prepare_webview(platform::WebViewSpec& spec, std::string_view window_label,
                               bool use_https_scheme) {
  if (auto start = parse_absolute_url(spec.url); start && start->scheme == "data") {
    return error("a web view cannot start at a data: address");
  }
  const platform::Profile profile = backend_.profile();
  auto scripts =
      build_init_script_list(profile, invoke_transport_, window_label, spec.label, use_https_scheme,
                             config_.security, registry_.page_scripts());
  if (!scripts) return error(scripts.error());

  auto ref = std::make_shared<WebViewRef>(backend_, std::string(window_label), spec.label,
                                          use_https_scheme,
                                          window_origin(profile, spec.url, use_https_scheme));
  spec.init_scripts.insert(spec.init_scripts.begin(), scripts->begin(), scripts->end());
  if (!has_scheme(spec, kContentScheme)) {
    spec.schemes.emplace_back(
        std::string(kContentScheme),
        [this, ref](platform::SchemeRequest request, platform::SchemeReply reply) {
          reply(content_.answer(request, ref->window_origin()));
        });
  }
  if (!has_scheme(spec, kInvokeScheme)) {
    spec.schemes.emplace_back(
        std::string(kInvokeScheme),
        [this, ref](platform::SchemeRequest request, platform::SchemeReply reply) {
          invoke_.handle_request(ref, std::move(request), std::move(reply));
        });
  }
  spec.on_message = [this, ref](std::string text, std::string document_url) {
    invoke_.handle_message(ref, text, document_url);
  };
  // A web view prepared again (its creation failed before) replaces the earlier record.
  std::erase_if(pending_, [&](const auto& earlier) {
    return earlier->label() == ref->label() && earlier->window_label() == ref->window_label();
  });
  pending_.push_back(std::move(ref));
  return ok_status();
}

void Bridge::webview_created(platform::WebView& webview) {
  const std::string& window_label = webview.window().label();
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& ref) {
    return ref->label() == webview.label() && ref->window_label() == window_label;
  });
  if (it == pending_.end()) return;
  (*it)->attach(webview);
  live_[&webview] = std::move(*it);
  pending_.erase(it);
}

void Bridge::webview_destroyed(platform::WebView& webview) {
  auto it = live_.find(&webview);
  if (it == live_.end()) return;
  it->second->detach();
  live_.erase(it);
}

}  // namespace ovu::bridge
