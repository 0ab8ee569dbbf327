;(function () {
  'use strict';
  // Runs after every group script. Group scripts may build their plugin objects from plain
  // literals; every member they hold, at every level, is fixed here so that page code can
  // neither replace nor list what the bridge defines.
  const ownKeys = Reflect.ownKeys;
  const describe = Object.getOwnPropertyDescriptor;
  const define = Object.defineProperty;
  const freeze = Object.freeze;

  function fixMembers(object, seen) {
    for (const key of ownKeys(object)) {
      const member = describe(object, key);
      if (member.configurable) {
        const fixed = { enumerable: false, configurable: false };
        if ('value' in member) {
          fixed.writable = false;
        }
        define(object, key, fixed);
      }
      const value = member.value;
      if (value !== null && typeof value === 'object' && !seen.has(value)) {
        seen.add(value);
        fixMembers(value, seen);
        freeze(value);
      }
    }
  }

  fixMembers(window.__ORVEK_INTERNALS__.plugins, new Set());
})();
