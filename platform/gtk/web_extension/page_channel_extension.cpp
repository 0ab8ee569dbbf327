// Loaded by WebKit into every web process of the shell's web contexts. It gives each top-level
// document its window.ipc and sends every text the document posts to the document's web view,
// together with the address of that document; and it keeps every frame's requests to custom
// schemes from carrying Blob bodies (scheme_body_guard.hpp).
//
// Why the address travels with the message. The shell decides from the posting document's origin
// whether a call may use the local-only commands. The web view's address in the shell's process
// cannot tell: it names a navigation's target, even after a redirect, while the previous document
// still runs and posts; and the committed address is no better, since a message posted just
// before a commit can be handled after it. So the identity is fixed here, in the web process,
// where the document is known.
//
// Why a message can never be attributed to a later document:
// - Each document gets its own window object, and the window-object-cleared signal runs when
//   that object is set up, before any script of the document has run. At that moment the
//   frame's window is the new document's in every script world; the address is read right then
//   through a private script world, whose `document` no page script can reach or redefine.
// - The address is bound into a native function created in that same window and kept only in
//   the closure of that window's window.ipc.postMessage. A later document gets a new window, a
//   new function and its own address; it cannot reach the earlier function, and the earlier
//   document's calls keep carrying the earlier address, however late they are handled: nothing
//   is read from the frame, the page or the web view when a message is sent or delivered. No
//   document of another origin can be handed the function either: structured cloning refuses
//   functions, and windows of different origins cannot read each other's members.
// - The one window that may outlive its document is a frame's initial empty document's, which a
//   first document of the same origin can reuse. If the window is not set up again then, that
//   document keeps the empty document's about: address, which the shell never trusts: it is
//   refused, never taken for another document.
// - The address is kept, not re-read, for the document's life. What can change it later
//   (history.pushState, document.open) stays within the document's origin, so the origin the
//   shell classifies is the document's own.
// - Messages of one web page travel over one connection to the shell, in the order they were
//   posted.

#include <webkit2/webkit-web-extension.h>

#include <string>
#include <string_view>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/page_channel.hpp"
#include "platform/gtk/web_extension/scheme_body_guard.hpp"

namespace {

using ovu::platform::gtk::GBytesPtr;
using ovu::platform::gtk::GCharPtr;
using ovu::platform::gtk::GObjectPtr;
namespace channel = ovu::platform::gtk;

// Both live as long as the web process.
WebKitWebExtension* extension = nullptr;
WebKitScriptWorld* private_world = nullptr;

// The identity of one document, owned by its native sender and freed with it.
struct Document {
  guint64 page_id;
  std::string url;
};

void post(JSCValue* message, gpointer data) {
  // Only texts are messages.
  if (message == nullptr || !jsc_value_is_string(message)) return;
  const auto* document = static_cast<const Document*>(data);
  // The page may have been closed while its document still ran a script.
  WebKitWebPage* page = webkit_web_extension_get_page(extension, document->page_id);
  if (page == nullptr) return;
  GBytesPtr text(jsc_value_to_string_as_bytes(message));
  GVariant* parameters = g_variant_new(
      "(@ay@ay)", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, text.get(), TRUE),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, document->url.data(), document->url.size(),
                                1));
  // The floating message and its parameters are consumed by the send.
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(channel::kPageMessageName, parameters), nullptr, nullptr,
      nullptr);
}

// The address of the document whose window the frame holds now, read where no page script can
// interfere. None when it cannot be read: that document then gets no window.ipc at all.
bool read_document_url(WebKitFrame* frame, std::string& url) {
  auto context = GObjectPtr<JSCContext>::adopt(
      webkit_frame_get_js_context_for_script_world(frame, private_world));
  if (!context) return false;
  auto value = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), "document.URL", -1));
  if (jsc_context_get_exception(context.get()) != nullptr) {
    jsc_context_clear_exception(context.get());
    return false;
  }
  if (!value || !jsc_value_is_string(value.get())) return false;
  GCharPtr text(jsc_value_to_string(value.get()));
  if (!text) return false;
  url = text.get();
  return true;
}

// Evaluates `script` in `context`; null when it threw.
GObjectPtr<JSCValue> evaluate(JSCContext* context, std::string_view script) {
  auto value = GObjectPtr<JSCValue>::adopt(
      jsc_context_evaluate(context, script.data(), static_cast<gssize>(script.size())));
  if (jsc_context_get_exception(context) == nullptr) return value;
  jsc_context_clear_exception(context);
  return {};
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  auto context =
      GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return;
  // Every frame, before its own scripts: see scheme_body_guard.hpp.
  evaluate(context.get(), channel::kSchemeBodyGuard);
  // As the shell's init scripts, the channel is for top-level documents only.
  if (!webkit_frame_is_main_frame(frame)) return;
  std::string url;
  if (!read_document_url(frame, url)) return;
  auto shim = evaluate(context.get(), channel::kMessageShim);
  if (!shim || !jsc_value_is_function(shim.get())) return;
  auto* document = new Document{webkit_web_page_get_id(page), std::move(url)};
  auto send = GObjectPtr<JSCValue>::adopt(jsc_value_new_function(
      context.get(), "send", G_CALLBACK(&post), document,
      [](gpointer data) { delete static_cast<Document*>(data); }, G_TYPE_NONE, 1, JSC_TYPE_VALUE));
  auto installed = GObjectPtr<JSCValue>::adopt(
      jsc_value_function_call(shim.get(), JSC_TYPE_VALUE, send.get(), G_TYPE_NONE));
  jsc_context_clear_exception(context.get());
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* web_extension, const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE_STRING) ||
      g_strcmp0(g_variant_get_string(data, nullptr), channel::kPageChannelVersion) != 0) {
    return;
  }
  extension = web_extension;
  private_world = webkit_script_world_new();
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&on_window_object_cleared), nullptr);
}
