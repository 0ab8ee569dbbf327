'use strict';
const eventPluginInternals = {};
Object.defineProperty(eventPluginInternals, 'unregisterListener', {
  value: __RAW_unregister_listener_function__
});
Object.defineProperty(window, '__ORVEK_EVENT_PLUGIN_INTERNALS__', { value: eventPluginInternals });
