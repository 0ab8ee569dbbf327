#include "bridge/events.hpp"

#include <utility>

#include "base/unicode_class.hpp"
#include "model/json_read.hpp"
#include "model/json_write.hpp"
#include "model/values.hpp"

namespace ovu::bridge {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kRegistry = "__internal_unstable_listeners_object_id__";
constexpr std::string_view kDispatchFunction = "__internal_unstable_listeners_function_id__";

// These names are the ones read_event_target accepts, so a written target can be read back.
const char* kind_name(EventTarget::Kind kind) {
  switch (kind) {
    case EventTarget::Kind::any:
      return "Any";
    case EventTarget::Kind::any_label:
      return "AnyLabel";
    case EventTarget::Kind::app:
      return "App";
    case EventTarget::Kind::window:
      return "Window";
    case EventTarget::Kind::webview:
      return "Webview";
    case EventTarget::Kind::webview_window:
      return "WebviewWindow";
  }
  return "Any";
}

// Any and App stand alone; the other kinds need a label to say which object is meant.
bool labelled(EventTarget::Kind kind) {
  return kind != EventTarget::Kind::any && kind != EventTarget::Kind::app;
}

// The line separators are valid in JSON strings but end a line in older script parsers; the
// escape reads back as the same text.
std::string escape_line_separators(std::string text) {
  for (std::size_t at = text.find("\xE2\x80"); at != std::string::npos;
       at = text.find("\xE2\x80", at + 1)) {
    // A two-byte prefix at the very end has no third byte to test.
    if (at + 2 >= text.size()) break;
    const char last = text[at + 2];
    if (last != '\xA8' && last != '\xA9') continue;
    // The three bytes E2 80 A8 or E2 80 A9 become a six-character escape, and the search goes on
    // behind its backslash.
    text.replace(at, 3, last == '\xA8' ? "\\u2028" : "\\u2029");
  }
  return text;
}

template <class J>
std::string payload_text_of(const J& payload) {
  // Invalid UTF-8 (a native payload with raw bytes) becomes U+FFFD rather than failing the emit.
  return escape_line_separators(compact_json(payload));
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  return unicode::is_label_text(name);
}

// Type errors are reported before the name rule is applied, so a number gives the reader's error
// rather than kInvalidEventName.
Result<std::string> read_event_name(const Json& value) {
  auto text = read_string(value);
  if (!text) return error(text.error());
  if (!is_valid_event_name(*text)) return error(std::string(kInvalidEventName));
  return text;
}

Result<EventTarget> read_event_target(const Json& value) {
  if (!value.is_object()) return type_error(value, "internally tagged enum EventTarget");
  auto kind_member = value.find("kind");
  if (kind_member == value.end()) return error(std::string("missing field `kind`"));
  if (!kind_member->is_string()) return type_error(*kind_member, "variant identifier");
  const std::string& kind = kind_member->get_ref<const std::string&>();
  static const std::pair<std::string_view, EventTarget::Kind> kKinds[] = {
      {"Any", EventTarget::Kind::any},         {"AnyLabel", EventTarget::Kind::any_label},
      {"App", EventTarget::Kind::app},         {"Window", EventTarget::Kind::window},
      {"Webview", EventTarget::Kind::webview}, {"WebviewWindow", EventTarget::Kind::webview_window},
  };
  for (const auto& [name, k] : kKinds) {
    if (name != kind) continue;
    EventTarget target{k, {}};
    // Only labelled kinds read the label; one given with Any or App is ignored.
    if (labelled(k)) {
      auto label = value.find("label");
      if (label == value.end()) return error(std::string("missing field `label`"));
      auto text = read_string(*label);
      if (!text) return error(text.error());
      target.label = std::move(*text);
    }
    return target;
  }
  return error("unknown variant `" + kind +
               "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
               "`WebviewWindow`");
}

std::string event_target_json(const EventTarget& target) {
  nlohmann::ordered_json out;
  out["kind"] = kind_name(target.kind);
  if (labelled(target.kind)) out["label"] = target.label;
  return payload_text_of(out);
}

// Any on either side matches. An emit to window "main" reaches listeners for Window "main" and
// AnyLabel "main", but not Webview "main" or WebviewWindow "main". An emit to AnyLabel "main"
// reaches every labelled kind with that label, and one to App reaches App and Any listeners only.
bool event_target_matches(const EventTarget& listener, const EventTarget& emitted) {
  using K = EventTarget::Kind;
  if (listener.kind == K::any || emitted.kind == K::any) return true;
  if (emitted.kind == K::app) return listener.kind == K::app;
  // From here on the emitted target has a label, so an App listener can't match and the labels
  // must be equal.
  if (listener.kind == K::app || listener.label != emitted.label) return false;
  if (emitted.kind == K::any_label) return true;
  return listener.kind == K::any_label || listener.kind == emitted.kind;
}

std::string payload_text(const nlohmann::json& payload) {
  return payload_text_of(payload);
}
std::string payload_text(const nlohmann::ordered_json& payload) {
  return payload_text_of(payload);
}

// Builds the script that records a listener in the page under registry, event and id, creating the
// two outer levels only if they are missing, so earlier listeners survive. The event name goes
// between single quotes without escaping, so it must not hold a quote, a backslash or a line
// break.
std::string listen_script(std::string_view event, std::uint32_t id, const EventTarget& target,
                          std::uint32_t handler) {
  const std::string registry = "window['" + std::string(kRegistry) + "']";
  const std::string name = "'" + std::string(event) + "'";
  std::string s = "(function () {\n";
  s += "  if (!('" + std::string(kRegistry) + "' in window)) {\n";
  // An object without a prototype keeps the `in` test from finding inherited names such as
  // "toString".
  s += "    Object.defineProperty(window, '" + std::string(kRegistry) +
       "', { value: Object.create(null) });\n";
  s += "  }\n";
  s += "  if (!(" + name + " in " + registry + ")) {\n";
  s += "    Object.defineProperty(" + registry + ", " + name +
       ", { value: Object.create(null) });\n";
  s += "  }\n";
  s += "  Object.defineProperty(" + registry + "[" + name + "], '" + std::to_string(id) + "', {\n";
  s += "    value: {target: " + event_target_json(target) +
       ", handlerId: " + std::to_string(handler) + "},\n";
  // Configurable, so that the entry can be deleted from the page later.
  s += "    configurable: true\n";
  s += "  });\n";
  s += "})()";
  return s;
}

// The payload is pasted in as a script expression, so it must be complete JSON text. For ids 3 and
// 7 the list reads [3,7]. If the page has no dispatch function, the script does nothing.
std::string dispatch_script(std::string_view event, std::string_view payload_text,
                            const std::vector<std::uint32_t>& ids) {
  std::string list = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) list += ',';
    list += std::to_string(ids[i]);
  }
  list += ']';
  // A payload may be megabytes: the script is made in one allocation, so the payload is copied
  // once and no larger buffer is touched page by page.
  std::string s;
  // The fixed pieces of the script add up to 77 characters, which the 80 covers; lengthening them
  // means raising it.
  s.reserve(payload_text.size() + event.size() + list.size() + kDispatchFunction.size() + 80);
  s += "(function () { const fn = window['";
  s += kDispatchFunction;
  s += "']; fn && fn({event: '";
  s += event;
  s += "', payload: ";
  s += payload_text;
  s += "}, ";
  s += list;
  s += ") })()";
  return s;
}

ListenerFilter to_everyone() {
  return [](const EventTarget&) { return true; };
}

// The target is copied into the filter, which may therefore outlive the argument.
ListenerFilter to_target(const EventTarget& target) {
  return [target](const EventTarget& listener) { return event_target_matches(listener, target); };
}

// Wider than to_target with a Window target, as WebviewWindow listeners of that label match too,
// and narrower in that AnyLabel listeners do not.
ListenerFilter to_window(std::string label) {
  return [label = std::move(label)](const EventTarget& listener) {
    using K = EventTarget::Kind;
    return listener.kind == K::any ||
           ((listener.kind == K::window || listener.kind == K::webview_window) &&
            listener.label == label);
  };
}

void Events::attach(const std::shared_ptr<WebViewRef>& webview) {
  std::lock_guard lock(mutex_);
  // A web view attached under a label already in use takes that label over.
  webviews_[webview->label()] = webview;
}

void Events::detach(const WebViewRef& webview) {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(webview.label());
  if (it == webviews_.end()) return;
  // A later web view may have taken the label already, and its listeners with it.
  auto current = it->second.lock();
  // An expired pointer counts as this web view's own entry, because no newer one has replaced it.
  if (!current || current.get() == &webview) {
    webviews_.erase(it);
    pages_.erase(webview.label());
  }
}

void Events::document_committed(const WebViewRef& webview) {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(webview.label());
  // Without the identity check, a late commit from a replaced web view would clear the listeners
  // of its successor.
  if (it == webviews_.end() || it->second.lock().get() != &webview) return;
  pages_.erase(webview.label());
}

Result<std::uint32_t> Events::listen(const std::shared_ptr<WebViewRef>& webview,
                                     const std::string& event, const EventTarget& target,
                                     std::uint32_t handler) {
  const std::uint32_t id = next_id();
  // Read before the script is handed over, so that a document change during evaluation shows up in
  // the comparison below.
  const std::uint64_t document = webview->document();
  // Evaluated without the lock and before the table entry is made, so a failed script leaves
  // nothing behind in the table.
  if (auto evaluated = webview->evaluate(listen_script(event, id, target, handler)); !evaluated) {
    return error(evaluated.error());
  }
  std::lock_guard lock(mutex_);
  // A commit counts the document up before it clears the table under this lock, so either the
  // entry is made before the clearing or it is not made at all.
  if (webview->document() == document) pages_[webview->label()][event][id] = target;
  // The id is returned even if the document changed meanwhile and no entry was made.
  return id;
}

void Events::unlisten(const std::string& event, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  // The caller gives no web view, so every page's table is searched; an unknown id or event
  // changes nothing.
  for (auto& [label, names] : pages_) {
    auto entry = names.find(event);
    if (entry == names.end()) continue;
    entry->second.erase(id);
    // Erasing from the inner map leaves the outer loop's iterator valid, and it spares later emits
    // a script for an event without listeners.
    if (entry->second.empty()) names.erase(entry);
  }
}

std::uint32_t Events::listen_native(std::string event, EventTarget target,
                                    NativeListener listener) {
  const std::uint32_t id = next_id();
  std::lock_guard lock(mutex_);
  // Shared ownership lets an emit keep calling a listener that is removed while the emit runs.
  natives_[id] = {std::move(event), std::move(target),
                  std::make_shared<NativeListener>(std::move(listener))};
  return id;
}

void Events::unlisten_native(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  natives_.erase(id);
}

// The receivers are those registered when the lock was held: a listener removed after that may
// still get this event, and one added after it does not.
Status Events::emit(const std::string& event, const std::string& payload,
                    const ListenerFilter& chosen) {
  struct Delivery {
    std::shared_ptr<WebViewRef> webview;
    std::vector<std::uint32_t> ids;
  };
  std::vector<Delivery> deliveries;
  std::vector<std::shared_ptr<NativeListener>> natives;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, names] : pages_) {
      auto entry = names.find(event);
      if (entry == names.end()) continue;
      auto view = webviews_.find(label);
      if (view == webviews_.end()) continue;
      // Locking the weak pointer keeps the web view object in existence until its script has been
      // handed over.
      Delivery delivery{view->second.lock(), {}};
      if (!delivery.webview) continue;
      for (const auto& [id, target] : entry->second) {
        // The filter runs with the lock held, so it should do no more than inspect the target.
        if (chosen(target)) delivery.ids.push_back(id);
      }
      deliveries.push_back(std::move(delivery));
    }
    for (const auto& [id, native] : natives_) {
      if (native.event == event && chosen(native.target)) natives.push_back(native.listener);
    }
  }
  // Scripts and the shell's listeners run without the lock: either may listen or emit again.
  for (const auto& delivery : deliveries) {
    // The object may still exist after its web view has closed, so this is asked right before use.
    if (!delivery.webview->alive()) continue;
    auto evaluated = delivery.webview->evaluate(dispatch_script(event, payload, delivery.ids));
    // The first failing script ends the emit, so the remaining web views and the native listeners
    // are not called.
    if (!evaluated) return evaluated;
    // Counts scripts, not listener ids. Relaxed order suffices for a plain tally, since no other
    // data is published through it.
    dispatched_.fetch_add(1, std::memory_order_relaxed);
  }
  for (const auto& listener : natives) (*listener)(event, payload);
  return ok_status();
}

// Native listeners count one each and page listeners one per id: two native ones and a page with
// ids 3 and 4 on one event give 4.
std::size_t Events::listener_count() const {
  std::lock_guard lock(mutex_);
  std::size_t count = natives_.size();
  for (const auto& [label, names] : pages_) {
    for (const auto& [name, ids] : names) count += ids.size();
  }
  return count;
}

// Tells whether some page listens for the event on this very window. The label compared is the one
// in the listener's target, not that of the web view that registered it. Any and AnyLabel targets
// do not count, nor do native listeners.
bool Events::has_window_listener(const std::string& event, const std::string& label) const {
  using K = EventTarget::Kind;
  std::lock_guard lock(mutex_);
  for (const auto& [webview, names] : pages_) {
    auto entry = names.find(event);
    if (entry == names.end()) continue;
    for (const auto& [id, target] : entry->second) {
      if ((target.kind == K::window || target.kind == K::webview_window) && target.label == label)
        return true;
    }
  }
  return false;
}

}  // namespace ovu::bridge
