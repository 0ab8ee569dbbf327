/*
 * Equips a web view's spec with scripts, scheme handlers and callbacks, and tracks the web view
 * from prepared through live to gone. Preparing puts a record in the pending list, creation
 * attaches that record and moves it to the live map, and closing or destruction takes it out again
 * with its listeners and parked data. The handlers share the record and look up the core on each
 * call, so requests and messages flow through the core's content scheme or invoke handler, and
 * from there to the dispatcher.
 */
#include "bridge/bridge.hpp"

#include <algorithm>

#include "bridge/events.hpp"
#include "bridge/init_scripts.hpp"
#include "bridge/menus.hpp"
#include "model/url.hpp"

namespace ovu::bridge {

namespace {
constexpr std::string_view kInvokeScheme = "ipc";

bool has_scheme(const platform::WebViewSpec& spec, std::string_view name) {
  return std::any_of(spec.schemes.begin(), spec.schemes.end(),
                     [&](const auto& entry) { return entry.first == name; });
}
}  // namespace

// Members are built in the order they are declared, and that order matters: the dispatcher keeps
// references to the registry and the services, so both come before it. The invoke callback
// captures this, so a Core must stay at one address. The backend and config are held by reference
// and must outlive it.
struct Bridge::Core {
  Core(platform::Backend& backend_, const AppConfig& config_, AccessTables tables,
       const AssetTable& assets, const std::string& invoke_key, Registry groups,
       BridgeOptions options)
      : backend(backend_),
        config(config_),
        services{backend_,
                 backend_.main_queue(),
                 config_,
                 backend_.profile(),
                 std::make_shared<ChannelDataQueue>(),
                 std::make_shared<Events>()},
        registry(std::move(groups)),
        dispatcher(tables,
                   OriginClassifier(backend_.profile(), config_.frontend_url,
                                    std::move(options.registered_schemes)),
                   registry, services),
        invoke(backend_.main_queue(), invoke_key,
               [this](InvokeRequest request, Responder responder,
                      const std::shared_ptr<WebViewRef>& webview) {
                 dispatcher.dispatch(std::move(request), std::move(responder), webview);
               }),
        content(options.content_settings ? std::move(*options.content_settings)
                                         : ContentSchemeSettings::from(config_.security),
                assets, std::move(options.nonce)),
        invoke_transport(render_invoke_transport(backend_.profile(), invoke_key)) {
    // The dispatcher refers to this same registry, so a group added after its construction is
    // still reachable.
    registry.add(channel_group());
    services.menus = std::make_shared<Menus>(backend_);
  }

  platform::Backend& backend;
  const AppConfig& config;
  Services services;
  Registry registry;
  Dispatcher dispatcher;
  InvokeHandler invoke;
  ContentScheme content;
  std::string invoke_transport;
  // Prepared but not created yet, and live web views.
  std::vector<std::shared_ptr<WebViewRef>> pending;
  // Keyed by the platform object's address, so an entry must go before that object's address can
  // be reused.
  std::map<platform::WebView*, std::shared_ptr<WebViewRef>> live;

  // The web view is gone: requests then answer 500 or are ignored, listeners and parked data go.
  void forget(std::map<platform::WebView*, std::shared_ptr<WebViewRef>>::iterator it) {
    // The record is detached while the map still holds it, and its id is read before the erase
    // invalidates the iterator.
    it->second->detach();
    services.events->detach(*it->second);
    services.channel_data->drop(it->second->id());
    live.erase(it);
    // Comes after the erase, so the map's own strong reference no longer keeps the record alive
    // while dead channels are sought.
    if (services.menus) services.menus->drop_dead_channels();
  }
};

// The grant maps are kept by reference all the way into the dispatcher, so the permission table
// must outlive the bridge.
Bridge::Bridge(platform::Backend& backend, const AppConfig& config, const PermissionTable& table,
               const AssetTable& assets, std::string invoke_key, Registry groups)
    : Bridge(backend, config, AccessTables::of(table), assets, std::move(invoke_key),
             std::move(groups), {}) {}

Bridge::Bridge(platform::Backend& backend, const AppConfig& config, AccessTables tables,
               const AssetTable& assets, std::string invoke_key, Registry groups,
               BridgeOptions options)
    : core_(std::make_shared<Core>(backend, config, tables, assets, invoke_key, std::move(groups),
                                   std::move(options))) {}

// Only live records need detaching, since a pending one has not been attached to a web view yet.
Bridge::~Bridge() {
  // Handlers the platform still holds must find no web view behind them.
  for (auto& [webview, ref] : core_->live) ref->detach();
}

Registry& Bridge::registry() {
  return core_->registry;
}
Services& Bridge::services() {
  return core_->services;
}
Events& Bridge::events() {
  return *core_->services.events;
}
ChannelDataQueue& Bridge::channel_data() {
  return *core_->services.channel_data;
}
const std::string& Bridge::invoke_transport() const {
  return core_->invoke_transport;
}

// Resources add the shared table to each live web view's own: 3 shared and two web views holding 2
// and 1 give 6. The channel count is process-wide, so it covers channels of other bridges too.
TableSizes Bridge::table_sizes() const {
  const Core& core = *core_;
  TableSizes sizes;
  sizes.listeners = core.services.events->listener_count();
  sizes.resources = core.services.resources->size();
  for (const auto& [webview, ref] : core.live) sizes.resources += ref->resources().size();
  sizes.channels = Channel::alive_count();
  sizes.parked = core.services.channel_data->size();
  sizes.menus = core.services.menus ? core.services.menus->size() : 0;
  sizes.webviews = core.pending.size() + core.live.size();
  return sizes;
}

// The steps that can fail come before the first change to the spec, so an error leaves the spec
// and the pending list as they were.
Status Bridge::prepare_webview(platform::WebViewSpec& spec, std::string_view window_label,
                               bool use_https_scheme) {
  if (auto start = parse_absolute_url(spec.url); start && start->scheme == "data") {
    return error("a web view cannot start at a data: address");
  }
  Core& core = *core_;
  const platform::Profile profile = core.backend.profile();
  // Page scripts are read from the registry now, so a group added later has none in this web view.
  auto scripts =
      build_init_script_list(profile, core.invoke_transport, window_label, spec.label,
                             use_https_scheme, core.config.security, core.registry.page_scripts());
  if (!scripts) return error(scripts.error());

  auto ref = std::make_shared<WebViewRef>(
      core.services.main, std::string(window_label), spec.label, use_https_scheme,
      window_origin(profile, spec.url, use_https_scheme), core.services.channel_data);
  // The bridge's scripts go ahead of those already in the spec: with a, b from the bridge and x
  // from the caller the order is a, b, x.
  spec.init_scripts.insert(spec.init_scripts.begin(), scripts->begin(), scripts->end());
  std::weak_ptr<Core> weak = core_;
  // A handler the spec already has for this scheme is kept, and the bridge adds none of its own.
  if (!has_scheme(spec, kContentScheme)) {
    spec.schemes.emplace_back(
        std::string(kContentScheme),
        [weak, ref](platform::SchemeRequest request, platform::SchemeReply reply) {
          auto live = weak.lock();
          if (!live) {
            reply(endpoint_text_answer(500, "failed to acquire webview reference"));
            return;
          }
          reply(live->content.answer(request, ref->window_origin()));
        });
  }
  if (!has_scheme(spec, kInvokeScheme)) {
    spec.schemes.emplace_back(
        std::string(kInvokeScheme),
        [weak, ref](platform::SchemeRequest request, platform::SchemeReply reply) {
          auto live = weak.lock();
          if (!live) {
            reply(endpoint_text_answer(500, "failed to acquire webview reference"));
            return;
          }
          // The reply is handed over with the request, so the invoke handler becomes responsible
          // for answering.
          live->invoke.handle_request(ref, std::move(request), std::move(reply));
        });
  }
  // The spec's earlier callback is moved into the new one and runs last, even when the bridge is
  // gone.
  spec.on_document_committed = [weak, ref,
                                next = std::move(spec.on_document_committed)](std::string url) {
    // The record moves on first, so channels made for the previous document already count as
    // undeliverable when the menus drop theirs.
    ref->document_committed();
    // Parked data and page listeners belong to the document that made them.
    if (auto live = weak.lock()) {
      live->services.channel_data->drop(ref->id());
      live->services.events->document_committed(*ref);
      if (live->services.menus) live->services.menus->drop_dead_channels();
    }
    if (next) next(std::move(url));
  };
  spec.on_closed = [weak, ref] {
    auto live = weak.lock();
    if (!live) return;
    // The callback gets no web view pointer, so the entry is found by its record. None is found if
    // the web view was never created or its destruction was already reported.
    auto it = std::find_if(live->live.begin(), live->live.end(),
                           [&](const auto& entry) { return entry.second == ref; });
    if (it != live->live.end()) live->forget(it);
  };
  spec.on_message = [weak, ref](std::string text, std::string document_url) {
    if (auto live = weak.lock()) live->invoke.handle_message(ref, text, document_url);
  };
  // A web view prepared again (its creation failed before) replaces the earlier record.
  std::erase_if(core.pending, [&](const auto& earlier) {
    // Both labels must match, so web views with the same label in different windows keep separate
    // records.
    return earlier->label() == ref->label() && earlier->window_label() == ref->window_label();
  });
  core.pending.push_back(std::move(ref));
  return ok_status();
}

void Bridge::webview_created(platform::WebView& webview) {
  Core& core = *core_;
  const std::string& window_label = webview.window().label();
  auto it = std::find_if(core.pending.begin(), core.pending.end(), [&](const auto& ref) {
    return ref->label() == webview.label() && ref->window_label() == window_label;
  });
  // A web view that was not prepared here is ignored and stays unknown to the bridge.
  if (it == core.pending.end()) return;
  (*it)->attach(webview);
  core.services.events->attach(*it);
  // The move leaves an empty slot for the erase to remove, so attaching and the event registration
  // must use the record before this.
  core.live[&webview] = std::move(*it);
  core.pending.erase(it);
}

// Closing and destruction may both be reported; whichever finds the entry first cleans up, and the
// other does nothing.
void Bridge::webview_destroyed(platform::WebView& webview) {
  Core& core = *core_;
  auto it = core.live.find(&webview);
  if (it != core.live.end()) core.forget(it);
}

}  // namespace ovu::bridge
