/*
 * Turns listen, unlisten and emit calls from a page into calls on the events service. Each handler
 * reads its arguments one by one and returns the first error, so the service is reached only when
 * all of them were accepted. emit and emit_to share one helper and differ in where the target
 * comes from. The group also carries a page script joined from two embedded texts.
 */
#include "commands/event/event_group.hpp"

#include "bridge/command_kinds.hpp"
#include "bridge/events.hpp"
#include "bridge/init_scripts.hpp"

namespace ovu::commands {

namespace embedded {
// A const at namespace scope has internal linkage by default; without `extern` these names could
// not refer to the embedded texts.
extern const std::string_view event_js;
extern const std::string_view unregister_listener_js;
}  // namespace embedded

namespace {

using bridge::arg;
using bridge::call;
using bridge::EventTarget;
using bridge::Invocation;
using Json = nlohmann::json;

// All four commands take the name through this reader, so they accept and refuse the same names.
Result<std::string> event_name(const Invocation& inv) {
  return arg<std::string>(inv, "event", [](const Json& v) { return bridge::read_event_name(v); });
}

Result<EventTarget> event_target(const Invocation& inv) {
  return arg<EventTarget>(inv, "target",
                          [](const Json& v) { return bridge::read_event_target(v); });
}

Result<Json> emit(const Invocation& inv, const EventTarget& target) {
  auto event = event_name(inv);
  if (!event) return error(event.error());
  // Read where it lies in the body, not copied: it may be megabytes.
  auto payload = bridge::find_argument(inv, "payload", true);
  if (!payload) return error(payload.error());
  // Stands in for an absent payload, which is then sent as JSON null. A named object keeps both
  // branches of the conditional below lvalues; a temporary there would force a copy of the
  // payload.
  const Json none;
  const std::string text = bridge::payload_text(*payload != nullptr ? **payload : none);
  if (auto sent = inv.services.events->emit(*event, text, bridge::to_target(target)); !sent) {
    return error(sent.error());
  }
  return Json(nullptr);
}

}  // namespace

bridge::CommandGroup event_group() {
  return bridge::CommandGroup(
      "event",
      {
          call("listen",
               [](const Invocation& inv) -> Result<Json> {
                 auto event = event_name(inv);
                 if (!event) return error(event.error());
                 auto target = event_target(inv);
                 if (!target) return error(target.error());
                 auto handler = arg<std::uint32_t>(inv, "handler");
                 if (!handler) return error(handler.error());
                 // The web view goes along with the handler number, so the service knows which
                 // page the listener belongs to. The id it returns is the one unlisten takes as
                 // `eventId`.
                 auto id = inv.services.events->listen(inv.webview, *event, *target, *handler);
                 if (!id) return error(id.error());
                 return Json(*id);
               }),
          call("unlisten",
               [](const Invocation& inv) -> Result<Json> {
                 auto event = event_name(inv);
                 if (!event) return error(event.error());
                 auto id = arg<std::uint32_t>(inv, "eventId");
                 if (!id) return error(id.error());
                 // No result is looked at, so the page gets null whether or not the id matched a
                 // listener.
                 inv.services.events->unlisten(*event, *id);
                 return Json(nullptr);
               }),
          call("emit", [](const Invocation& inv) { return emit(inv, EventTarget::any()); }),
          call("emit_to",
               [](const Invocation& inv) -> Result<Json> {
                 // The target is read before the shared helper reads the event name, so a call
                 // with both wrong reports the target. listen checks them the other way round.
                 auto target = event_target(inv);
                 if (!target) return error(target.error());
                 return emit(inv, *target);
               }),
      },
      event_page_script());
}

std::string event_page_script() {
  // Works on a copy, since the embedded text is a read-only view, and puts the function's source
  // wherever the placeholder occurs.
  return bridge::replace_all(std::string(embedded::event_js),
                             "__RAW_unregister_listener_function__",
                             embedded::unregister_listener_js);
}

}  // namespace ovu::commands
