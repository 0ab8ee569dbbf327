;(function () {
  'use strict';
  // Every level is fixed: a page must not be able to relabel the window it runs in.
  const fixed = (name, value) => {
    const object = {};
    Object.defineProperty(object, name, { value });
    return Object.freeze(object);
  };
  const metadata = {};
  Object.defineProperty(metadata, 'currentWindow', {
    value: fixed('label', __FORMAT_window_label__)
  });
  Object.defineProperty(metadata, 'currentWebview', {
    value: fixed('label', __FORMAT_webview_label__)
  });
  Object.defineProperty(window.__ORVEK_INTERNALS__, 'metadata', { value: Object.freeze(metadata) });
})();
