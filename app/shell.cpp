/*
 * Opens the configured windows and turns their native events into page events. run starts the loop
 * and setup, and create_window prepares a web view spec, opens the window with its event handlers,
 * then attaches the web view and tells the bridge. Moves and resizes are collected in pending_ and
 * sent by a posted flush, while other events go out at once after flushing what waits.
 * open_windows_ holds the live windows by label; window_destroyed removes them and ends the loop
 * with the last one.
 */
#include "app/shell.hpp"

#include <utility>

#include "app/data_folder.hpp"
#include "app/groups.hpp"
#include "base/unicode_class.hpp"
#include "bridge/access.hpp"
#include "bridge/bridge.hpp"
#include "bridge/events.hpp"
#include "bridge/menus.hpp"
#include "model/window_values.hpp"
#include "platform/os.hpp"

namespace ovu {

namespace {

using OrderedJson = nlohmann::ordered_json;

// Shared by the listener query and the emit in create_window, which must name the same event.
constexpr char kCloseRequested[] = "orvek://close-requested";

OrderedJson position_json(platform::DragPosition position) {
  OrderedJson out;
  out["x"] = position.x;
  out["y"] = position.y;
  return out;
}

// {"paths": [...], "position": {...}}; the drag-over payload has no paths.
std::string drag_payload(const std::vector<std::string>* paths, platform::DragPosition position) {
  OrderedJson out;
  if (paths != nullptr) out["paths"] = *paths;
  out["position"] = position_json(position);
  return bridge::payload_text(out);
}

OrderedJson label_json(const std::string& label) {
  OrderedJson out;
  out["label"] = label;
  return out;
}

// Runs while the Shell constructor is still building the bridge, so it takes everything from the
// context and touches no member.
commands::AppIdentity identity(const AppContext& context) {
  commands::AppIdentity id;
  id.name = context.package.name;
  id.version = to_string(context.package.version);
  id.identifier = context.config.identifier;
  id.bundle_marker = std::string(bundle_marker());
  const auto& icon = context.default_icon;
  // A context without an icon has width 0; the default icon is then left unset rather than passed
  // on as an empty image.
  if (icon.width > 0) {
    id.default_icon =
        platform::Image{icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
  }
  return id;
}

}  // namespace

// Copies the native window's share of the settings. Address, proxy, data directory and the other
// web view settings go through Shell::webview_spec, so a new setting belongs in one of the two, or
// in both like the background colour.
platform::WindowOptions window_options(const WindowSettings& s) {
  platform::WindowOptions o;
  o.label = s.label;
  o.title = s.title;
  o.width = s.width;
  o.height = s.height;
  o.min_width = s.min_width;
  o.min_height = s.min_height;
  o.max_width = s.max_width;
  o.max_height = s.max_height;
  o.x = s.x;
  o.y = s.y;
  o.center = s.center;
  o.resizable = s.resizable;
  o.closable = s.closable;
  o.decorations = s.decorations;
  o.focus = s.focus;
  o.focusable = s.focusable;
  o.visible = s.visible;
  o.maximized = s.maximized;
  o.fullscreen = s.fullscreen;
  o.always_on_top = s.always_on_top;
  o.always_on_bottom = s.always_on_bottom;
  o.skip_taskbar = s.skip_taskbar;
  o.visible_on_all_workspaces = s.visible_on_all_workspaces;
  o.theme = s.theme;
  o.background = s.background_color;
  o.drag_drop = s.drag_drop_enabled;
  return o;
}

// Backend and context are kept by reference and must outlive the shell. alive_ is the last member
// declared, so it is destroyed first: a posted task that runs later finds its weak pointer
// expired.
Shell::Shell(platform::Backend& backend, const AppContext& context, std::string invoke_key)
    : backend_(backend),
      context_(context),
      bridge_(std::make_unique<bridge::Bridge>(backend, context.config, context.permissions,
                                               context.assets, std::move(invoke_key),
                                               shell_groups(backend.profile(), identity(context)))),
      alive_(std::make_shared<bool>(true)) {
  // Lets pages open windows through the same create_window as setup. The bridge gets just the
  // success or the error, not the window pointer.
  bridge_->services().create_window = [this](const WindowSettings& settings, bool with_webview) {
    auto window = create_window(settings, with_webview);
    return window ? ok_status() : Status(error(window.error()));
  };
}

// Defined here because the header only forward-declares Bridge, and unique_ptr needs the complete
// type to delete it.
Shell::~Shell() = default;

int Shell::run() {
  return backend_.run([this] {
    if (auto status = setup(); !status) os::fatal("Failed to setup app: " + status.error());
  });
}

// Stops at the first window that fails. Windows opened before it are not closed here; run treats
// the error as fatal.
Status Shell::setup() {
  for (const auto& settings : context_.config.windows) {
    if (!settings.create) continue;
    if (auto window = create_window(settings); !window) return error(window.error());
  }
  return ok_status();
}

// Searches all web views of the backend's windows rather than the keys of open_windows_, because a
// window can hold web views under labels other than its own.
bool Shell::has_webview(const std::string& label) const {
  for (auto* window : backend_.windows()) {
    for (auto* webview : window->webviews()) {
      if (webview->label() == label) return true;
    }
  }
  return false;
}

std::string Shell::webview_address(const WindowSettings& settings) const {
  if (settings.url.kind == WindowUrl::Kind::external) return settings.url.value;
  // Application paths are served by the content scheme.
  const std::string& path = settings.url.value;
  // Exactly one slash joins base and path: "index.html" and "/index.html" give the same address.
  return bridge::content_base_address(backend_.profile(), settings.use_https_scheme) +
         (path.starts_with('/') ? "" : "/") + path;
}

// Fills the spec without creating anything, so an error here leaves nothing to undo.
Result<platform::WebViewSpec> Shell::webview_spec(const WindowSettings& settings) {
  platform::WebViewSpec spec;
  spec.label = settings.label;
  spec.url = webview_address(settings);
  auto args = browser_arguments(settings);
  if (!args) return error(args.error());
  spec.browser_args = std::move(*args);
  spec.data_directory = web_view_data_folder(backend_.profile(), settings.data_directory,
                                             backend_.directories(), context_.config.identifier);
  spec.background = settings.background_color;
  spec.user_agent = settings.user_agent;
  // Also set when additionalBrowserArgs replaces the default arguments, in which case
  // browser_arguments adds no proxy switch of its own.
  if (settings.proxy_url) {
    // Credentials, path and the rest of the address stay here: the engine gets only where the
    // proxy is.
    auto proxy = parse_proxy_url(*settings.proxy_url);
    if (!proxy) return error(proxy.error());
    spec.proxy_url = proxy_address(*proxy);
  }
  spec.incognito = settings.incognito;
  spec.javascript_disabled = settings.javascript_disabled;
  spec.devtools = settings.devtools;
  spec.zoom_hotkeys = settings.zoom_hotkeys_enabled;
  // Comes last so that the bridge is handed a spec whose other fields are already filled.
  if (auto prepared = bridge_->prepare_webview(spec, settings.label, settings.use_https_scheme);
      !prepared)
    return error(prepared.error());
  return spec;
}

// Checks and preparation that can fail come before the native window is opened. After that the
// order is: record the window, tell the menus, create the web view, tell the bridge, and announce
// both to the pages.
Result<platform::Window*> Shell::create_window(const WindowSettings& settings, bool with_webview) {
  if (open_windows_.contains(settings.label))
    return error("a window with label `" + settings.label + "` already exists");
  if (!unicode::is_label_text(settings.label))
    return error(
        "runtime error: Window labels must only include alphanumeric characters, `-`, `/`, `:` "
        "and `_`.");
  if (with_webview && has_webview(settings.label))
    return error("a webview with label `" + settings.label + "` already exists");

  // Stays empty and unused for a window without a web view.
  platform::WebViewSpec spec;
  if (with_webview) {
    if (auto prepared = webview_spec(settings); prepared) {
      spec = std::move(*prepared);
    } else {
      return error(prepared.error());
    }
  }

  platform::Image icon{context_.default_icon.width,
                       context_.default_icon.height,
                       {context_.default_icon.rgba.begin(), context_.default_icon.rgba.end()}};
  platform::WindowEvents events;
  // The handlers run long after this call, so they capture their own copy of the label instead of
  // the caller's settings.
  std::string label = settings.label;
  // Overwrites the size still waiting, if any; resize and move share one entry and one posted
  // flush per window.
  events.resized = [this, label](platform::PhysicalSize size) {
    pending_[label].size = size;
    schedule_flush(label);
  };
  events.moved = [this, label](platform::PhysicalPosition position) {
    pending_[label].position = position;
    schedule_flush(label);
  };
  // The listener query comes before the emit, so the answer reflects the state before pages hear
  // of the request. Without such a listener the handler returns false.
  events.close_requested = [this, label] {
    // Only a listener aimed at this very window may keep it open: one for Any or AnyLabel
    // listens to every window and did not ask to own this one's closing.
    const bool keep_open = bridge_->events().has_window_listener(kCloseRequested, label);
    emit_window_event(label, std::string(kCloseRequested), "null");
    return keep_open;
  };
  // The event goes out first, while the window is still registered with the bridge. Emitting
  // flushes through pending_, so the entry is erased afterwards; a flush still queued then finds
  // no entry and returns.
  events.destroyed = [this, label] {
    emit_window_event(label, "orvek://destroyed", "null");
    pending_.erase(label);
    window_destroyed(label);
  };
  events.focus_changed = [this, label](bool focused) {
    emit_window_event(label, focused ? "orvek://focus" : "orvek://blur", "null");
  };
  events.scale_factor_changed = [this, label](double scale) {
    OrderedJson payload;
    payload["scaleFactor"] = scale;
    // The event may arrive for a label not yet recorded or already removed; the payload then
    // carries a default size instead of following a missing pointer.
    auto window = open_windows_.find(label);
    payload["size"] = size_record(window == open_windows_.end() ? platform::PhysicalSize{}
                                                                : window->second->inner_size());
    emit_window_event(label, "orvek://scale-change", bridge::payload_text(payload));
  };
  events.theme_changed = [this, label](platform::Theme theme) {
    emit_window_event(label, "orvek://theme-changed",
                      theme == platform::Theme::dark ? "\"dark\"" : "\"light\"");
  };
  events.drag_entered = [this, label](std::vector<std::string> paths,
                                      platform::DragPosition position) {
    emit_window_event(label, "orvek://drag-enter", drag_payload(&paths, position));
  };
  events.drag_moved = [this, label](platform::DragPosition position) {
    emit_window_event(label, "orvek://drag-over", drag_payload(nullptr, position));
  };
  events.dropped = [this, label](std::vector<std::string> paths, platform::DragPosition position) {
    emit_window_event(label, "orvek://drag-drop", drag_payload(&paths, position));
  };
  events.drag_left = [this, label] { emit_window_event(label, "orvek://drag-leave", "null"); };
  auto window = backend_.create_window(window_options(settings), icon, std::move(events));
  if (!window) return error("runtime error: " + window.error());
  // Recorded before the web view exists, so handlers and the duplicate check already find the
  // window while the rest is being set up.
  open_windows_.emplace(label, *window);
  bridge_->services().menus->window_opened(**window);

  platform::WebView* webview = nullptr;
  if (with_webview) {
    auto created = backend_.create_webview(**window, std::move(spec));
    // A window without its requested web view is not kept. Its entry in open_windows_ is removed
    // by the destroyed handler, not here.
    if (!created) {
      (*window)->destroy();
      return error(created.error());
    }
    webview = *created;
    bridge_->webview_created(*webview);
  }
  // Announced after the bridge knows the web view, with the window ahead of the web view it
  // contains. Results are dropped because a failed announcement does not undo the creation.
  auto& hub = bridge_->events();
  (void)hub.emit("orvek://window-created", bridge::payload_text(label_json(label)),
                 bridge::to_everyone());
  if (webview != nullptr) {
    (void)hub.emit("orvek://webview-created", bridge::payload_text(label_json(webview->label())),
                   bridge::to_everyone());
  }
  return *window;
}

// Posts at most one task per waiting batch: ten resizes before the task runs overwrite one
// another, and pages get a single event with the tenth size.
void Shell::schedule_flush(const std::string& label) {
  Pending& pending = pending_[label];
  if (pending.flush_posted) return;
  pending.flush_posted = true;
  // The task captures this, so it must check the weak pointer before touching any member.
  backend_.post([this, label, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) flush(label);
  });
}

// Called by the posted task and by emit_window_event. A missing or empty entry is normal and sends
// nothing, for instance when another event has already flushed the batch.
void Shell::flush(const std::string& label) {
  auto it = pending_.find(label);
  if (it == pending_.end()) return;
  // Emptied before emitting, which also clears flush_posted: a size that arrives during the emits
  // starts a new batch instead of being lost.
  Pending pending = std::exchange(it->second, Pending{});
  auto& events = bridge_->events();
  if (pending.size) {
    (void)events.emit("orvek://resize", bridge::payload_text(size_record(*pending.size)),
                      bridge::to_window(label));
  }
  // When both are waiting the resize goes first, whichever arrived first, since the batch does not
  // record their order.
  if (pending.position) {
    OrderedJson payload;
    payload["x"] = pending.position->x;
    payload["y"] = pending.position->y;
    (void)events.emit("orvek://move", bridge::payload_text(payload), bridge::to_window(label));
  }
}

void Shell::emit_window_event(const std::string& label, const std::string& event,
                              const std::string& payload) {
  // A size or position still waiting is older than this event: it goes first.
  flush(label);
  (void)bridge_->events().emit(event, payload, bridge::to_window(label));
}

// Undoes the registrations made in create_window. An unknown label returns early, so a repeated
// call cannot ask the loop to quit again.
void Shell::window_destroyed(const std::string& label) {
  auto it = open_windows_.find(label);
  if (it == open_windows_.end()) return;
  // Needs the window object to be still usable, so it must run inside the destroyed handler and
  // before the entry is erased.
  for (auto* webview : it->second->webviews()) bridge_->webview_destroyed(*webview);
  bridge_->services().resources->drop_window(label);
  bridge_->services().menus->window_closed(label);
  open_windows_.erase(it);
  // Nothing in this program refuses the exit request that follows the last window.
  if (open_windows_.empty()) backend_.quit(0);
}

}  // namespace ovu
