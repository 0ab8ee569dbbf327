;(function () {
  'use strict';
  Object.defineProperty(window.__ORVEK_INTERNALS__, 'metadata', {
    value: {
      currentWindow: { label: __FORMAT_window_label__ },
      currentWebview: { label: __FORMAT_webview_label__ }
    }
  });
})();
