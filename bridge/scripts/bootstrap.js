;(function () {
  'use strict';
  Object.defineProperty(window, 'isOrvek', { value: true });
  // A namespace that is already there is kept: the bridge is installed once per document.
  if (!('__ORVEK_INTERNALS__' in window)) {
    Object.defineProperty(window, '__ORVEK_INTERNALS__', { value: { plugins: {} } });
  }
})();
