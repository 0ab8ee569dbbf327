;(function () {
  'use strict';
  // Only consulted by patterns that route messages through a frame of their own origin.
  const isolationOrigin = __TEMPLATE_isolation_origin__;
  const internals = window.__ORVEK_INTERNALS__;
  const pattern = internals.__ORVEK_PATTERN__.pattern;
  const postMessage = internals.postMessage;

  function ipc(message) {
    if (pattern === 'brownfield') {
      postMessage(message);
    }
  }

  Object.defineProperty(internals, 'ipc', { value: Object.freeze(ipc) });
})();
