#pragma once

// Named events with a JSON payload: the listener table every web view shares, the process-wide
// listener ids, the scripts that register a page listener and deliver an event, and the shell's
// own listeners. Any thread may listen and emit; scripts run on the main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "bridge/webview_ref.hpp"

namespace ovu::bridge {

inline constexpr std::string_view kInvalidEventName =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// Letters and numbers of any script, "-", "/", ":" and "_"; the empty name is valid. Keeps
// quotes, backslashes and line breaks out of the scripts the name is written into.
bool is_valid_event_name(std::string_view name);
Result<std::string> read_event_name(const nlohmann::json& value);

struct EventTarget {
  enum class Kind { any, any_label, app, window, webview, webview_window };
  Kind kind = Kind::any;
  std::string label;  // for the labelled kinds

  static EventTarget any() { return {}; }
  static EventTarget window(std::string label) { return {Kind::window, std::move(label)}; }
  bool operator==(const EventTarget&) const = default;
};

Result<EventTarget> read_event_target(const nlohmann::json& value);
// Compact, "kind" first: {"kind":"Window","label":"main"}.
std::string event_target_json(const EventTarget& target);
// Whether a listener registered with `listener` is chosen by an emit to `emitted` (Any
// listeners are always chosen).
bool event_target_matches(const EventTarget& listener, const EventTarget& emitted);

// Payload text: compact JSON, floats always with a fractional part, non-finite as null, and
// U+2028/U+2029 escaped so the text stays one line in any script. nlohmann::json sorts object
// members; ordered_json keeps the order the shell wrote them in.
std::string payload_text(const nlohmann::json& payload);
std::string payload_text(const nlohmann::ordered_json& payload);

std::string listen_script(std::string_view event, std::uint32_t id, const EventTarget& target,
                          std::uint32_t handler);
std::string dispatch_script(std::string_view event, std::string_view payload_text,
                            const std::vector<std::uint32_t>& ids);

// Which listeners an emit is meant for, by their registered target.
using ListenerFilter = std::function<bool(const EventTarget& listener)>;
ListenerFilter to_everyone();
ListenerFilter to_target(const EventTarget& target);  // the emit_to rule; Any: everyone
// Window events: Any, Window `label` and WebviewWindow `label` (not AnyLabel).
ListenerFilter to_window(std::string label);

class Events {
 public:
  // The shell's own listener: event name and payload text, on the emitting thread.
  using NativeListener = std::function<void(const std::string& event, const std::string& payload)>;

  Events() = default;
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // Shared with the shell's listeners; starts at 0.
  std::uint32_t next_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

  // Web views events can be delivered to, by label. A web view that goes takes its page
  // listeners with it.
  void attach(const std::shared_ptr<WebViewRef>& webview);
  void detach(const WebViewRef& webview);
  // The web view shows a new document: the listeners of the one before went with its page
  // registry, so their entries go too. Otherwise a close listener of a page that is gone would
  // keep its window open for ever.
  void document_committed(const WebViewRef& webview);

  // Registers the page listener in `webview`'s document, then in the table; returns its id.
  // When the web view commits another document meanwhile, the listener is not entered: the
  // document it belonged to is gone.
  Result<std::uint32_t> listen(const std::shared_ptr<WebViewRef>& webview, const std::string& event,
                               const EventTarget& target, std::uint32_t handler);
  // Unknown ids and names are ignored.
  void unlisten(const std::string& event, std::uint32_t id);

  std::uint32_t listen_native(std::string event, EventTarget target, NativeListener listener);
  void unlisten_native(std::uint32_t id);

  // Hands the event to every web view with listeners of `event` (an empty id list when none of
  // them is chosen), then to the chosen native listeners. Web views that are gone are skipped.
  Status emit(const std::string& event, const std::string& payload, const ListenerFilter& chosen);

  // A page listener of `event` whose target is exactly Window `label` or WebviewWindow `label`.
  bool has_window_listener(const std::string& event, const std::string& label) const;

  // Scripts handed to web views by emit so far.
  std::uint64_t dispatched() const { return dispatched_.load(std::memory_order_relaxed); }
  // Page and native listeners in the table.
  std::size_t listener_count() const;

 private:
  struct NativeEntry {
    std::string event;
    EventTarget target;
    std::shared_ptr<NativeListener> listener;
  };
  // web view label -> event name -> id -> target
  using PageTable =
      std::map<std::string, std::map<std::string, std::map<std::uint32_t, EventTarget>>>;

  std::atomic<std::uint32_t> next_id_{0};
  std::atomic<std::uint64_t> dispatched_{0};
  mutable std::mutex mutex_;
  PageTable pages_;
  std::map<std::uint32_t, NativeEntry> natives_;
  std::map<std::string, std::weak_ptr<WebViewRef>> webviews_;
};

}  // namespace ovu::bridge
