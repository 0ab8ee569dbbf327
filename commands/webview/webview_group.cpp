#include "commands/webview/webview_group.hpp"

#include <memory>
#include <string>
#include <utility>

#include "bridge/command_kinds.hpp"
#include "model/values.hpp"
#include "model/window_settings.hpp"
#include "model/window_values.hpp"

namespace ovu::commands {

namespace {

using bridge::action;
using bridge::arg;
using bridge::custom;
using bridge::Invocation;
using bridge::query;
using bridge::setter;
using platform::WebView;
using Json = nlohmann::json;

constexpr char kNotFound[] = "webview not found";

// Main thread. The web view named by `label`, in any window; the caller's own when the label is
// absent, null or empty.
Result<WebView*> target(const Invocation& inv) {
  auto label = bridge::opt_arg<std::string>(inv, "label");
  if (!label) return error(label.error());
  if (!*label || (*label)->empty()) {
    if (WebView* own = inv.webview->get()) return own;
    return error(kNotFound);
  }
  for (auto* window : inv.services.backend.windows()) {
    for (auto* webview : window->webviews()) {
      if (webview->label() == **label) return webview;
    }
  }
  return error(kNotFound);
}

Result<platform::Backend*> whole_shell(const Invocation& inv) {
  return &inv.services.backend;
}

// Runs `fn(Invocation&)` (returning Status) on the main thread and answers null or its failure
// from there; for commands that act on no target.
template <class F>
void on_main(Invocation& inv, F fn) {
  bridge::post_to_target<platform::Backend>(
      inv, whole_shell,
      [fn = std::move(fn)](platform::Backend&, Invocation& moved) -> Status { return fn(moved); });
}

// The web view reference: `window_label` first, then `label`.
nlohmann::ordered_json webview_list(platform::Backend& backend) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (auto* window : backend.windows()) {
    for (auto* webview : window->webviews()) {
      out.push_back({{"window_label", window->label()}, {"label", webview->label()}});
    }
  }
  return out;
}

// A page-given colour as the web view shows it. WebView2 knows only opaque and fully
// transparent backgrounds, and a half-transparent one needs a compositing window on Linux: both
// profiles keep alpha 0 and make every other alpha opaque, so pages see one behaviour.
platform::Color background_of(const std::optional<Color>& given) {
  if (!given) return platform::Color{255, 255, 255, 255};
  platform::Color color = *given;
  color.alpha = color.alpha == 0 ? 0 : 255;
  return color;
}

void clear_browsing_data(Invocation& inv) {
  auto moved = std::make_shared<Invocation>(std::move(inv));
  const bool posted = moved->services.main->post([moved] {
    auto webview = target(*moved);
    if (!webview) return moved->responder.reject(webview.error());
    (*webview)->clear_browsing_data([moved](Status done) {
      if (!done) return moved->responder.reject(done.error());
      moved->responder.respond(Result<Json>(Json(nullptr)));
    });
  });
  if (!posted) moved->responder.reject("the main thread is no longer running");
}

void reparent(Invocation& inv) {
  auto window = arg<std::string>(inv, "window");
  if (!window) return inv.responder.reject(window.error());
  bridge::post_to_target<WebView>(
      inv, target, [window = std::move(*window)](WebView&, Invocation& moved) -> Status {
        // Web views are only ever created together with their window (create_webview is not
        // enabled), so every web view sits in such a window and may not leave it.
        if (moved.services.backend.find_window(window))
          return error("cannot reparent when using a WebviewWindow");
        return ok_status();
      });
}

void create_webview_window(Invocation& inv) {
  auto settings = arg<WindowSettings>(
      inv, "options", [](const Json& value) { return read_window_settings(value); });
  if (!settings) return inv.responder.reject(settings.error());
  on_main(inv, [settings = std::move(*settings)](Invocation& moved) -> Status {
    if (!moved.services.create_window) return error("windows cannot be created here");
    return moved.services.create_window(settings, true);
  });
}

}  // namespace

bridge::CommandGroup webview_group() {
  return bridge::CommandGroup(
      "webview",
      {
          query<platform::Backend>("get_all_webviews", whole_shell, webview_list),
          query<WebView>("webview_position", target,
                         [](WebView& w) { return position_record(w.position()); }),
          query<WebView>("webview_size", target, [](WebView& w) { return size_record(w.size()); }),
          // Logical values use the scale of the window the web view is in now.
          setter<PositionValue, WebView>(
              "set_webview_position", target, "value",
              [](WebView& w, const PositionValue& p) {
                w.set_position(to_physical(p, w.window().scale_factor()));
              },
              read_position_value),
          setter<SizeValue, WebView>(
              "set_webview_size", target, "value",
              [](WebView& w, const SizeValue& size) {
                w.set_size(to_physical(size, w.window().scale_factor()));
              },
              read_size_value),
          setter<bool, WebView>("set_webview_auto_resize", target, "value",
                                [](WebView& w, bool on) { w.set_auto_resize(on); }),
          action<WebView>("set_webview_focus", target, [](WebView& w) { w.focus(); }),
          setter<double, WebView>("set_webview_zoom", target, "value",
                                  [](WebView& w, double factor) { w.set_zoom(factor); }),
          custom("set_webview_background_color",
                 [](Invocation& inv) {
                   auto color = bridge::opt_arg<Color>(inv, "value", read_color);
                   if (!color) return inv.responder.reject(color.error());
                   bridge::post_to_target<WebView>(
                       inv, target, [color = background_of(*color)](WebView& w, Invocation&) {
                         w.set_background(color);
                         return ok_status();
                       });
                 }),
          action<WebView>("webview_show", target, [](WebView& w) { w.set_visible(true); }),
          action<WebView>("webview_hide", target, [](WebView& w) { w.set_visible(false); }),
          action<WebView>("webview_close", target, [](WebView& w) { w.close(); }),
          action<WebView>("print", target, [](WebView& w) { w.evaluate_script("window.print()"); }),
          custom("clear_all_browsing_data", clear_browsing_data),
          custom("reparent", reparent),
          custom("create_webview_window", create_webview_window),
          custom(
              "create_webview",
              [](Invocation& inv) { inv.responder.reject(std::string(kCreateWebviewNotEnabled)); }),
      });
}

}  // namespace ovu::commands
