(function () {
  'use strict';
  // Type tests use the engine's own brand checks, taken before any page script runs: a page's
  // `instanceof` hooks or replaced prototypes never see the values being encoded. A brand check
  // calls nothing a page can hook; what a page can see (toJSON, getters, proxy traps, the `in`
  // test and the conversion member) happens as JSON.stringify with the full replacer does it.
  // The checks that can only answer by throwing (Map, ArrayBuffer) run last, and not at all for
  // a plain record: a throw costs microseconds in this engine, more the deeper the page's stack.
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const fromEntries = Object.fromEntries;
  const arrayFrom = Array.from;
  const getPrototypeOf = Object.getPrototypeOf;
  const objectPrototype = Object.prototype;
  const Uint8ArrayCtor = Uint8Array;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const mapSize = getter(Map.prototype, 'size');
  const bufferByteLength = getter(ArrayBuffer.prototype, 'byteLength');
  const typedArrayTag = getter(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag);

  // Whether the object `value` is a plain record: its prototype is Object.prototype or none.
  // No Map, ArrayBuffer or Headers is one, unless a program reassigned a built-in's prototype.
  // Only a proxy can notice the question (its getPrototypeOf trap runs); a revoked one is none.
  function isPlain(value) {
    try {
      const proto = getPrototypeOf(value);
      return proto === objectPrototype || proto === null;
    } catch (e) {
      return false;
    }
  }

  function hasBrand(brandGetter, value) {
    try {
      apply(brandGetter, value, []);
      return true;
    } catch (e) {
      return false;
    }
  }

  // Throws only for a revoked proxy, which the full replacer let through to its `in` test.
  function isArrayQuietly(value) {
    try {
      return isArray(value);
    } catch (e) {
      return false;
    }
  }

  // Objects known to be neither a Map nor an ArrayBuffer nor a view during one encoding: those
  // the caller built itself and the value whose brands the encoding has already checked.
  let plainA = null;
  let plainB = null;
  let notBuffer = null;

  function replacer(key, value) {
    if (typeof value !== 'object' || value === null) {
      return value;
    }
    if (value !== plainA && value !== plainB) {
      if (isView(value)) {
        if (apply(typedArrayTag, value, []) === 'Uint8Array') {
          return arrayFrom(value);
        }
      } else if (!isArrayQuietly(value) && !isPlain(value)) {
        if (hasBrand(mapSize, value)) {
          return fromEntries(value);
        }
        if (value !== notBuffer && hasBrand(bufferByteLength, value)) {
          return arrayFrom(new Uint8ArrayCtor(value));
        }
      }
    }
    if ('__ORVEK_TO_IPC_KEY__' in value) {
      return value.__ORVEK_TO_IPC_KEY__();
    }
    return value;
  }

  function encodeJson(message, ownA, ownB, checked) {
    // A page's toJSON or conversion member may invoke again while this encoding runs.
    const outerA = plainA;
    const outerB = plainB;
    const outerChecked = notBuffer;
    plainA = ownA;
    plainB = ownB;
    notBuffer = checked;
    try {
      return stringify(message, replacer);
    } finally {
      plainA = outerA;
      plainB = outerB;
      notBuffer = outerChecked;
    }
  }

  function encode(message, ownA, ownB) {
    const type = typeof message;
    if (message === null || (type !== 'object' && type !== 'function' && type !== 'bigint')) {
      // JSON.stringify looks up no toJSON of these, so the replacer would get the value
      // itself and hand it back unchanged.
      return { contentType: 'application/json', data: stringify(message) };
    }
    if (message === ownA || message === ownB) {
      return { contentType: 'application/json', data: encodeJson(message, ownA, ownB, null) };
    }
    if (
      isView(message) ||
      isArray(message) ||
      (!isPlain(message) && hasBrand(bufferByteLength, message))
    ) {
      return { contentType: 'application/octet-stream', data: message };
    }
    return { contentType: 'application/json', data: encodeJson(message, ownA, ownB, message) };
  }

  function processIpcMessage(message) {
    return encode(message, null, null);
  }
  // For a message object the caller built itself, with a second plain object of its own
  // inside it: neither needs the conversions, only the page's values in their members do.
  processIpcMessage.own = (message, options) => encode(message, message, options);
  processIpcMessage.isPlain = isPlain;
  return processIpcMessage;
})()
