#pragma once

#include <string_view>

namespace ovu::platform::gtk {

// The script message handler behind window.ipc.
inline constexpr char kMessageHandlerName[] = "ipc";

// Runs first in every top-level document. window.ipc is the page's one way to the native
// message channel: the handler and its postMessage are taken while the document is still
// empty, so a page that later rewrites window.webkit or Function.prototype cannot redirect or
// break it, and every member is fixed in place.
inline constexpr std::string_view kMessageShim = R"js((function () {
  var handler = window.webkit.messageHandlers.ipc;
  var send = Function.prototype.call.bind(handler.postMessage, handler);
  var ipc = {};
  Object.defineProperty(ipc, "postMessage", {
    value: function postMessage(message) {
      send(message);
    },
  });
  Object.freeze(ipc);
  Object.defineProperty(window, "ipc", { value: ipc });
})();
)js";

}  // namespace ovu::platform::gtk
