(function () {
  'use strict';
  // Type tests use the engine's own brand checks, taken before any page script runs: a page's
  // `instanceof` hooks or replaced prototypes never see the values being encoded.
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const fromEntries = Object.fromEntries;
  const arrayFrom = Array.from;
  const Uint8ArrayCtor = Uint8Array;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const mapSize = getter(Map.prototype, 'size');
  const bufferByteLength = getter(ArrayBuffer.prototype, 'byteLength');
  const typedArrayTag = getter(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag);

  function hasBrand(brandGetter, value) {
    try {
      apply(brandGetter, value, []);
      return true;
    } catch (e) {
      return false;
    }
  }
  const isArrayBuffer = (value) => hasBrand(bufferByteLength, value);

  function replacer(key, value) {
    if (typeof value !== 'object' || value === null) {
      return value;
    }
    if (hasBrand(mapSize, value)) {
      return fromEntries(value);
    }
    if (apply(typedArrayTag, value, []) === 'Uint8Array') {
      return arrayFrom(value);
    }
    if (isArrayBuffer(value)) {
      return arrayFrom(new Uint8ArrayCtor(value));
    }
    if ('__ORVEK_TO_IPC_KEY__' in value) {
      return value.__ORVEK_TO_IPC_KEY__();
    }
    return value;
  }

  return function processIpcMessage(message) {
    if (isArrayBuffer(message) || isView(message) || isArray(message)) {
      return { contentType: 'application/octet-stream', data: message };
    }
    return { contentType: 'application/json', data: stringify(message, replacer) };
  };
})()
