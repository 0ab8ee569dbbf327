;(function () {
  'use strict';
  const internals = window.__ORVEK_INTERNALS__;
  // The native side calls this with the ids of the listeners an event is meant for. Ids this
  // document does not know (it was reloaded, or unregistered them) are skipped.
  Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
    value: function (eventData, ids) {
      const registry = window['__internal_unstable_listeners_object_id__'];
      const listeners = (registry && registry[eventData.event]) || [];
      for (let i = 0; i < ids.length; i++) {
        const id = ids[i];
        const listener = listeners[id];
        if (listener) {
          eventData.id = id;
          internals.runCallback(listener.handlerId, eventData);
        }
      }
    }
  });
})();
