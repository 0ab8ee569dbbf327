;(function () {
  'use strict';
  function deepFreeze(value) {
    if (value !== null && typeof value === 'object' && !Object.isFrozen(value)) {
      for (const key of Object.keys(value)) {
        deepFreeze(value[key]);
      }
      Object.freeze(value);
    }
    return value;
  }
  Object.defineProperty(window.__ORVEK_INTERNALS__, '__ORVEK_PATTERN__', {
    value: deepFreeze(__TEMPLATE_pattern__)
  });
})();
