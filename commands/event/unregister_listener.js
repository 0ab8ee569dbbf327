(event, eventId) => {
  const registry = window['__internal_unstable_listeners_object_id__'];
  const listeners = registry ? registry[event] : undefined;
  if (listeners) {
    const listener = listeners[eventId];
    // An id this document never registered (or lost on reload) is not an error.
    if (listener) {
      window.__ORVEK_INTERNALS__.unregisterCallback(listener.handlerId);
    }
  }
}
