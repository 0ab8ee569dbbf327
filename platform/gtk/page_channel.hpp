#pragma once

// The message channel behind window.ipc, shared by the web view in the shell's process and the
// web process extension that carries it (platform/gtk/web_extension/). Nothing here includes
// WebKit: the two sides build against different WebKit headers.

#include <string_view>

namespace ovu::platform::gtk {

// The extension's file in the extension directory, as the build names it.
inline constexpr char kPageChannelLibrary[] = "libovu-page-channel.so";
// The web process gets this as its initialisation data; an extension of another build finds a
// text it does not know and stays idle, so a page never talks to a stale channel.
inline constexpr char kPageChannelVersion[] = "ovu-page-channel/1";

// One posted text, sent by the extension to its web view: the text's UTF-8 bytes and the address
// of the document that posted it, both as byte arrays so neither a NUL nor a lone surrogate in
// the text can break the message.
inline constexpr char kPageMessageName[] = "ovu.page-message";
inline constexpr char kPageMessageType[] = "(ayay)";

// Evaluated in every top-level document before any of its scripts and called with the native
// sender of that document. window.ipc is the page's one way to the channel: the sender is kept
// in a closure, so nothing the page later does to window or to the built-ins can reach or
// replace it, and every member is fixed in place.
inline constexpr std::string_view kMessageShim = R"js((function (send) {
  var ipc = {};
  Object.defineProperty(ipc, "postMessage", {
    value: function postMessage(message) {
      send(message);
    },
  });
  Object.freeze(ipc);
  Object.defineProperty(window, "ipc", { value: ipc });
}))js";

}  // namespace ovu::platform::gtk
