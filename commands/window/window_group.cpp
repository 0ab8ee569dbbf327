/*
 * Builds the "window" command table from four lists (reads, actions, boolean flags, other values)
 * plus `create`, and attaches the drag-region script for the profile. A window command finds its
 * window through target_window and then runs a small lambda on it; the short forms fix that target
 * and, for setters, the argument name "value". Page-given sizes and positions become physical
 * pixels inside the lambda, with the scale factor the window has at that moment. No state is kept
 * here between calls: it is read from and written to the window, backend or services reached
 * through the Invocation.
 */
#include "commands/window/window_group.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/command_kinds.hpp"
#include "bridge/init_scripts.hpp"
#include "bridge/js_image.hpp"
#include "model/json_read.hpp"
#include "model/window_settings.hpp"
#include "model/window_values.hpp"

namespace ovu::commands {

namespace embedded {
// Defined in another translation unit. That definition must see an `extern` declaration or repeat
// the keyword, because a const at namespace scope otherwise has internal linkage and would not
// link. It is read inside drag_region_script, at call time, so no initialiser in this file depends
// on it.
extern const std::string_view drag_region_js;
}

namespace {

using bridge::Invocation;
using bridge::InvokeResponse;
using platform::Window;
using Json = nlohmann::json;

// An absent, null or empty `label` means the window the call came from; another label must match a
// window of the backend. A `label` that cannot be read as a string fails with its own message and
// does not fall back to the caller's window.
Result<Window*> target_window(const Invocation& inv) {
  auto label = bridge::opt_arg<std::string>(inv, "label");
  if (!label) return error(label.error());
  // as_const gives both branches a const string type. The reference stays valid through the
  // lookup, since `label` is a local that outlives it.
  const std::string& wanted =
      (!*label || (*label)->empty()) ? inv.window_label() : std::as_const(**label);
  if (Window* window = inv.services.backend.find_window(wanted)) return window;
  return error("window not found");
}

// Target for commands about the shell as a whole. It cannot fail and never looks at `label`, so a
// label sent with such a command has no effect.
Result<platform::Backend*> the_backend(const Invocation& inv) {
  return &inv.services.backend;
}

// Target for `create`, which acts on no existing window: its function needs the services' creation
// callback instead.
Result<bridge::Services*> the_services(const Invocation& inv) {
  return &inv.services;
}

// The command table's own short forms.
template <class F>
bridge::Command window_query(std::string name, F fn) {
  return bridge::query<Window>(std::move(name), target_window, std::move(fn));
}
template <class F>
bridge::Command window_action(std::string name, F fn) {
  return bridge::action<Window>(std::move(name), target_window, std::move(fn));
}
// `A` is the type the argument is read as. It cannot be deduced from `fn`, so callers name it,
// while `F` and the reader are deduced. Types without a suitable default reader pass their own.
template <class A, class F, class Reader = bridge::DefaultReader<A>>
bridge::Command window_setter(std::string name, F fn, Reader reader = {}) {
  return bridge::setter<A, Window>(std::move(name), target_window, "value", std::move(fn),
                                   std::move(reader));
}
// Differs from window_setter in what `fn` receives: a std::optional<A>, whose empty state the
// lambdas below use to clear or reset a value.
template <class A, class F, class Reader = bridge::DefaultReader<A>>
bridge::Command window_opt_setter(std::string name, F fn, Reader reader = {}) {
  return bridge::opt_setter<A, Window>(std::move(name), target_window, "value", std::move(fn),
                                       std::move(reader));
}
// A setter of a boolean that this platform has no counterpart for: the argument is still
// checked, and the answer is null.
bridge::Command accepted_flag(std::string name) {
  return window_setter<bool>(std::move(name), [](Window&, bool) {});
}

// Fixes the argument type to bool. `fn` may return nothing or a result, as set_cursor_grab does.
template <class F>
bridge::Command flag_setter(std::string name, F fn) {
  return window_setter<bool>(std::move(name), std::move(fn));
}

// The switch has no default, so a compiler can warn when a ProgressStatus enumerator is added
// without a mapping.
platform::ProgressState progress_state(ProgressStatus status) {
  switch (status) {
    case ProgressStatus::none:
      return platform::ProgressState::none;
    case ProgressStatus::normal:
      return platform::ProgressState::normal;
    case ProgressStatus::indeterminate:
      return platform::ProgressState::indeterminate;
    case ProgressStatus::paused:
      return platform::ProgressState::paused;
    case ProgressStatus::error:
      return platform::ProgressState::error;
  }
  // Reached only by a value outside the listed enumerators; it keeps the function from running off
  // its end.
  return platform::ProgressState::none;
}

// monitor_json yields finished JSON text, so the answer is passed on as text and the empty case is
// the literal `null`. Having no monitor is thus a successful answer, not an error.
InvokeResponse monitor_answer(const std::optional<platform::Monitor>& monitor) {
  return InvokeResponse::ok_json(monitor ? monitor_json(*monitor) : "null");
}

bool contains(const platform::Monitor& m, double x, double y) {
  return x >= m.position.x && y >= m.position.y &&
         x < static_cast<double>(m.position.x) + m.size.width &&
         y < static_cast<double>(m.position.y) + m.size.height;
}

// Reads `x` before `y`, so when both are bad the page hears about `x`. Where monitors overlap, the
// first in the backend's order wins.
Result<InvokeResponse> monitor_from_point(platform::Backend& backend, const Invocation& inv) {
  auto x = bridge::arg<double>(inv, "x");
  if (!x) return error(x.error());
  auto y = bridge::arg<double>(inv, "y");
  if (!y) return error(y.error());
  for (const auto& monitor : backend.monitors()) {
    if (contains(monitor, *x, *y)) return monitor_answer(monitor);
  }
  // A point outside every monitor, such as one in a gap between two screens, answers null.
  return monitor_answer(std::nullopt);
}

// Decides from the window's state at the moment of the call, so two calls in a row undo each other
// once the first has taken effect.
void toggle_maximize(Window& window) {
  if (window.is_maximized()) {
    window.unmaximize();
  } else {
    window.maximize();
  }
}

// Replaces both minimum sides and leaves the maximum sides alone. No size clears both: limits of
// 400x300 to 1600x1200 become just a maximum of 1600x1200.
platform::SizeConstraints with_min(platform::SizeConstraints limits,
                                   const std::optional<platform::PhysicalSize>& size) {
  limits.min_width = size ? std::optional(size->width) : std::nullopt;
  limits.min_height = size ? std::optional(size->height) : std::nullopt;
  return limits;
}

// Counterpart of with_min for the maximum sides; the minimum sides pass through unchanged.
platform::SizeConstraints with_max(platform::SizeConstraints limits,
                                   const std::optional<platform::PhysicalSize>& size) {
  limits.max_width = size ? std::optional(size->width) : std::nullopt;
  limits.max_height = size ? std::optional(size->height) : std::nullopt;
  return limits;
}

// Keeps "no size" as no size, which with_min and with_max then take as an order to clear the
// limit.
std::optional<platform::PhysicalSize> physical(const std::optional<SizeValue>& size, double scale) {
  if (!size) return std::nullopt;
  return to_physical(*size, scale);
}

platform::SizeConstraints physical(const WindowSizeConstraints& c, double scale) {
  // Each side is converted on its own, so one may be missing or use a different unit from the
  // others.
  auto side = [scale](const std::optional<PixelUnitValue>& unit) -> std::optional<std::uint32_t> {
    if (!unit) return std::nullopt;
    return to_physical_length(*unit, scale);
  };
  // The order must follow the members of platform::SizeConstraints. All four sides have the same
  // type, so a swapped pair would still compile and set the wrong limits.
  return {side(c.min_width), side(c.min_height), side(c.max_width), side(c.max_height)};
}

// The image is resolved in the calling web view's own resource table, and checked, before the
// change is posted: a bad icon fails the call and leaves the window's icon as it was.
Result<platform::Image> icon_from(const Invocation& inv, const Json& value) {
  auto image = bridge::read_js_image(value, inv.webview->resources());
  if (!image) {
    // Only a value of the wrong shape is reported as an invalid argument, with command and
    // argument name added. Other failures keep their own text.
    if (image.error() == bridge::kJsImageMismatch)
      return error(bridge::invalid_args_message(inv.command, "value", image.error()));
    return error(image.error());
  }
  // Checked here because the icon_setter lambdas return nothing: once the change is posted, a bad
  // icon could no longer be reported through them.
  if (auto checked = bridge::check_icon(*image); !checked)
    return error("runtime error: invalid icon: " + checked.error());
  return image;
}

// `apply(Window&, const std::optional<Image>&)`; a null `value` reaches it as none when
// `nullable`, and is refused otherwise.
template <class F>
bridge::Command icon_setter(std::string name, bool nullable, F apply) {
  // `nullable` and `apply` are captured by value because the command outlives this function and
  // may run many times. For the same reason `apply` is copied, not moved, into each posted change.
  return bridge::custom(std::move(name), [nullable, apply](Invocation& inv) {
    auto found = bridge::find_argument(inv, "value", nullable);
    if (!found) return inv.responder.reject(found.error());
    std::optional<platform::Image> icon;
    // Left empty only for a null that `nullable` allowed. set_icon relies on this: it passes false
    // and dereferences the icon without a test.
    if (*found) {
      auto image = icon_from(inv, **found);
      if (!image) return inv.responder.reject(image.error());
      icon = std::move(*image);
    }
    bridge::post_to_target<Window>(inv, target_window,
                                   [apply, icon = std::move(icon)](Window& window, Invocation&) {
                                     apply(window, icon);
                                     return ok_status();
                                   });
  });
}

// The shell checks the label and opens the window; the window gets no web view here.
Status create_window(bridge::Services& services, const WindowSettings& settings) {
  // The callback is optional, so it is tested first: a shell without one answers with an error
  // instead of calling an empty function.
  if (!services.create_window) return error("runtime error: windows cannot be created here");
  return services.create_window(settings, false);
}

// Uses the same reader as the options of `create_webview_window`, so both commands accept the same
// settings.
Result<WindowSettings> read_options(const Json& value) {
  return read_window_settings(value);
}

// Commands that read state and change nothing. All but get_all_windows resolve a window first,
// even those that then ask the backend.
std::vector<bridge::Command> queries() {
  return {
      bridge::query<platform::Backend>("get_all_windows", the_backend,
                                       [](platform::Backend& backend) {
                                         Json labels = Json::array();
                                         for (Window* w : backend.windows()) {
                                           labels.push_back(w->label());
                                         }
                                         return labels;
                                       }),
      window_query("scale_factor", [](Window& w) { return w.scale_factor(); }),
      window_query("inner_position", [](Window& w) { return position_record(w.inner_position()); }),
      window_query("outer_position", [](Window& w) { return position_record(w.outer_position()); }),
      window_query("inner_size", [](Window& w) { return size_record(w.inner_size()); }),
      window_query("outer_size", [](Window& w) { return size_record(w.outer_size()); }),
      window_query("is_fullscreen", [](Window& w) { return w.is_fullscreen(); }),
      window_query("is_minimized", [](Window& w) { return w.is_minimized(); }),
      window_query("is_maximized", [](Window& w) { return w.is_maximized(); }),
      window_query("is_focused", [](Window& w) { return w.is_focused(); }),
      window_query("is_decorated", [](Window& w) { return w.is_decorated(); }),
      window_query("is_resizable", [](Window& w) { return w.is_resizable(); }),
      window_query("is_maximizable", [](Window& w) { return w.is_maximizable(); }),
      window_query("is_minimizable", [](Window& w) { return w.is_minimizable(); }),
      window_query("is_closable", [](Window& w) { return w.is_closable(); }),
      window_query("is_visible", [](Window& w) { return w.is_visible(); }),
      window_query("is_enabled", [](Window& w) { return w.is_enabled(); }),
      window_query("is_always_on_top", [](Window& w) { return w.is_always_on_top(); }),
      window_query("title", [](Window& w) { return w.title(); }),
      window_query("theme",
                   [](Window& w) { return w.theme() == platform::Theme::dark ? "dark" : "light"; }),
      window_query("current_monitor",
                   [](Window& w) { return monitor_answer(w.current_monitor()); }),
      // The target rule applies to these too: a `label` naming no window fails.
      window_query("primary_monitor",
                   [](Window&, const Invocation& inv) {
                     return monitor_answer(inv.services.backend.primary_monitor());
                   }),
      window_query("available_monitors",
                   [](Window&, const Invocation& inv) {
                     // The array is assembled as text because monitor_json already returns text.
                     // The size exceeds 1 once an element follows the bracket, so commas fall only
                     // between elements; with no monitors the result is `[]`.
                     std::string out = "[";
                     for (const auto& monitor : inv.services.backend.monitors()) {
                       if (out.size() > 1) out += ',';
                       out += monitor_json(monitor);
                     }
                     return InvokeResponse::ok_json(out + "]");
                   }),
      window_query("monitor_from_point",
                   [](Window&, const Invocation& inv) -> InvokeResponse {
                     // The Result is unpacked by hand because this lambda answers with an
                     // InvokeResponse: a bad coordinate becomes a failed response carrying its
                     // message.
                     auto answer = monitor_from_point(inv.services.backend, inv);
                     if (!answer) return InvokeResponse::fail_message(answer.error());
                     return std::move(*answer);
                   }),
      window_query("cursor_position",
                   [](Window&, const Invocation& inv) -> Result<Json> {
                     auto at = inv.services.backend.cursor_position();
                     // An unknown position is an error rather than a made-up {0, 0}, which a page
                     // could not tell from a real point.
                     if (!at) return error("runtime error: failed to get cursor position");
                     return Json{{"x", at->x}, {"y", at->y}};
                   }),
  };
}

// start_dragging is the one action whose lambda returns the platform call's result. Dropping that
// `return` would still compile but lose the result.
std::vector<bridge::Command> actions() {
  return {
      window_action("center", [](Window& w) { w.center(); }),
      window_action("maximize", [](Window& w) { w.maximize(); }),
      window_action("unmaximize", [](Window& w) { w.unmaximize(); }),
      window_action("minimize", [](Window& w) { w.minimize(); }),
      window_action("unminimize", [](Window& w) { w.unminimize(); }),
      window_action("toggle_maximize", toggle_maximize),
      window_action("internal_toggle_maximize",
                    [](Window& w) {
                      // A window that is not resizable is left alone and the call still succeeds,
                      // unlike plain `toggle_maximize`, which does not ask.
                      if (w.is_resizable()) toggle_maximize(w);
                    }),
      window_action("show", [](Window& w) { w.show(); }),
      window_action("hide", [](Window& w) { w.hide(); }),
      window_action("close", [](Window& w) { w.close(); }),
      window_action("destroy", [](Window& w) { w.destroy(); }),
      window_action("set_focus", [](Window& w) { w.focus(); }),
      window_action("start_dragging", [](Window& w) { return w.start_dragging(); }),
  };
}

// set_fullscreen and set_simple_fullscreen make the same call, so either can switch off what the
// other switched on. set_cursor_grab returns the platform's result, which must stay returned for a
// failure to be seen.
std::vector<bridge::Command> flags() {
  return {
      flag_setter("set_resizable", [](Window& w, bool v) { w.set_resizable(v); }),
      flag_setter("set_maximizable", [](Window& w, bool v) { w.set_maximizable(v); }),
      flag_setter("set_minimizable", [](Window& w, bool v) { w.set_minimizable(v); }),
      flag_setter("set_closable", [](Window& w, bool v) { w.set_closable(v); }),
      flag_setter("set_decorations", [](Window& w, bool v) { w.set_decorations(v); }),
      flag_setter("set_always_on_top", [](Window& w, bool v) { w.set_always_on_top(v); }),
      flag_setter("set_always_on_bottom", [](Window& w, bool v) { w.set_always_on_bottom(v); }),
      flag_setter("set_fullscreen", [](Window& w, bool v) { w.set_fullscreen(v); }),
      flag_setter("set_simple_fullscreen", [](Window& w, bool v) { w.set_fullscreen(v); }),
      flag_setter("set_focusable", [](Window& w, bool v) { w.set_focusable(v); }),
      flag_setter("set_skip_taskbar", [](Window& w, bool v) { w.set_skip_taskbar(v); }),
      flag_setter("set_cursor_grab", [](Window& w, bool v) { return w.set_cursor_grab(v); }),
      flag_setter("set_cursor_visible", [](Window& w, bool v) { w.set_cursor_visible(v); }),
      flag_setter("set_ignore_cursor_events",
                  [](Window& w, bool v) { w.set_ignore_cursor_events(v); }),
      flag_setter("set_enabled", [](Window& w, bool v) { w.set_enabled(v); }),
      flag_setter("set_visible_on_all_workspaces",
                  [](Window& w, bool v) { w.set_visible_on_all_workspaces(v); }),
      // The desktop draws (or not) the shadow of every window alike.
      accepted_flag("set_shadow"),
      flag_setter("set_content_protected", [](Window& w, bool v) { w.set_content_protected(v); }),
  };
}

// Types such as SizeValue are converted inside the lambdas, not when the argument is read, because
// the scale factor belongs to the target window, which is known only there.
std::vector<bridge::Command> value_setters() {
  return {
      window_setter<std::string>("set_title",
                                 [](Window& w, const std::string& v) { w.set_title(v); }),
      window_setter<SizeValue>(
          "set_size",
          [](Window& w, const SizeValue& v) { w.set_size(to_physical(v, w.scale_factor())); },
          read_size_value),
      window_opt_setter<SizeValue>(
          "set_min_size",
          [](Window& w, const std::optional<SizeValue>& v) {
            // Reads the current limits and writes them back with just the minimum changed;
            // building fresh limits here would drop a maximum set earlier.
            w.set_size_constraints(with_min(w.size_constraints(), physical(v, w.scale_factor())));
          },
          read_size_value),
      window_opt_setter<SizeValue>(
          "set_max_size",
          [](Window& w, const std::optional<SizeValue>& v) {
            w.set_size_constraints(with_max(w.size_constraints(), physical(v, w.scale_factor())));
          },
          read_size_value),
      window_setter<WindowSizeConstraints>(
          "set_size_constraints",
          [](Window& w, const WindowSizeConstraints& v) {
            // Replaces all four limits at once, so a side the page leaves out loses its old limit,
            // unlike with set_min_size and set_max_size.
            w.set_size_constraints(physical(v, w.scale_factor()));
          },
          read_size_constraints),
      window_setter<PositionValue>(
          "set_position",
          [](Window& w, const PositionValue& v) {
            w.set_position(to_physical(v, w.scale_factor()));
          },
          read_position_value),
      window_setter<PositionValue>(
          "set_cursor_position",
          [](Window& w, const PositionValue& v) {
            w.set_cursor_position(to_physical(v, w.scale_factor()));
          },
          read_position_value),
      window_setter<CursorIcon>(
          "set_cursor_icon", [](Window& w, CursorIcon v) { w.set_cursor_icon(v); },
          read_cursor_icon),
      window_opt_setter<Color>(
          "set_background_color",
          [](Window& w, const std::optional<Color>& v) { w.set_background_color(v); }, read_color),
      window_opt_setter<Theme>(
          "set_theme", [](Window& w, const std::optional<Theme>& v) { w.set_theme(v); },
          read_theme),
      window_opt_setter<UserAttention>(
          "request_user_attention",
          [](Window& w, const std::optional<UserAttention>& v) {
            // The window the user is working in needs no reminder.
            if (v && w.is_focused()) return;
            // An empty value gets here whether or not the window is focused; only a new request is
            // dropped for a focused one.
            w.request_user_attention(v);
          },
          read_user_attention),
      window_setter<ResizeDirection>(
          "start_resize_dragging",
          [](Window& w, ResizeDirection v) { return w.start_resize_dragging(v); },
          read_resize_direction),
      // No counterpart on this desktop: the value is checked and nothing else happens. The
      // window effects are drawn by the compositor, the taskbar shows no progress or badge, and
      // the title bar belongs to the window manager.
      window_opt_setter<WindowEffectsConfig>(
          "set_effects", [](Window&, const std::optional<WindowEffectsConfig>&) {},
          read_window_effects),
      icon_setter("set_icon", false,
                  [](Window& w, const std::optional<platform::Image>& icon) { w.set_icon(*icon); }),
      icon_setter(
          "set_overlay_icon", true,
          [](Window& w, const std::optional<platform::Image>& icon) { w.set_overlay_icon(icon); }),
      window_setter<ProgressBarState>(
          "set_progress_bar",
          [](Window& w, const ProgressBarState& v) {
            // A missing status is passed as nullopt, which stays distinct from an explicit `none`.
            // Progress is handed on as read, with no clamping here.
            w.set_progress(v.status ? std::optional(progress_state(*v.status)) : std::nullopt,
                           v.progress);
          },
          read_progress_bar_state),
      window_opt_setter<std::int64_t>("set_badge_count",
                                      [](Window&, const std::optional<std::int64_t>&) {}),
      window_setter<TitleBarStyle>(
          "set_title_bar_style", [](Window&, TitleBarStyle) {}, read_title_bar_style),
  };
}

}  // namespace

// Each part is called once and its commands are moved out of the returned vector, which the
// range-for keeps alive for the loop. The braced list deduces a single pointer type, so a further
// part must have the same signature. The script is attached to the group, not to a command.
bridge::CommandGroup window_group(platform::Profile profile) {
  std::vector<bridge::Command> commands;
  for (auto* part : {&queries, &actions, &flags, &value_setters}) {
    for (auto& command : (*part)()) commands.push_back(std::move(command));
  }
  // Added apart from the lists because its target is the services, not a window, and its argument
  // is "options", not "value".
  commands.push_back(bridge::setter<WindowSettings, bridge::Services>(
      "create", the_services, "options", create_window, read_options));
  return bridge::CommandGroup("window", std::move(commands), drag_region_script(profile));
}

// Works on a copy, since the embedded text is a read-only view, and puts the profile's platform
// name in place of the placeholder. The placeholder here must match the one in the script exactly,
// or the script would go out with it unreplaced.
std::string drag_region_script(platform::Profile profile) {
  return bridge::replace_all(std::string(embedded::drag_region_js), "__TEMPLATE_os_name__",
                             bridge::rendered_platform_name(profile));
}

}  // namespace ovu::commands
