;(function () {
  'use strict';
  // Taken before any page script runs, so the registry and invoke keep working whatever the
  // page later does to these globals.
  const win = window;
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const cryptoObject = win.crypto;
  const getRandomValues = cryptoObject.getRandomValues;
  const Uint32ArrayCtor = Uint32Array;
  const MapCtor = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const PromiseCtor = Promise;
  const setTimeoutFn = win.setTimeout;
  const encodeURIComponentFn = encodeURIComponent;
  const consoleObject = console;
  const warn = console.warn;
  const internals = win.__ORVEK_INTERNALS__;

  const osName = __TEMPLATE_os_name__;
  const protocolScheme = __TEMPLATE_protocol_scheme__;

  const callbacks = new MapCtor();

  // Ids are drawn in batches: a trip to the engine's random source costs more than the numbers.
  const idPoolSize = 64;
  const idPool = new Uint32ArrayCtor(idPoolSize);
  let idsLeft = 0;

  function uid() {
    if (idsLeft === 0) {
      apply(getRandomValues, cryptoObject, [idPool]);
      idsLeft = idPoolSize;
    }
    idsLeft--;
    return idPool[idsLeft];
  }

  function unregisterCallback(id) {
    apply(mapDelete, callbacks, [id]);
  }

  function transformCallback(callback, once) {
    const id = uid();
    apply(mapSet, callbacks, [
      id,
      (data) => {
        if (once) {
          unregisterCallback(id);
        }
        if (callback) {
          callback(data);
        }
      }
    ]);
    return id;
  }

  function runCallback(id, data) {
    const callback = apply(mapGet, callbacks, [id]);
    if (callback) {
      callback(data);
    } else {
      apply(warn, consoleObject, [
        `[Orvek] Couldn't find callback id ${id}. This might happen when the app is reloaded ` +
          'while the native side is running an asynchronous operation.'
      ]);
    }
  }

  // Sending steps that came before `ipc` existed, and whether a wait for it is running.
  let pending = [];
  let waiting = false;

  function waitForIpc() {
    if (internals.ipc) {
      const steps = pending;
      pending = [];
      for (let i = 0; i < steps.length; i++) {
        steps[i]();
      }
    } else {
      apply(setTimeoutFn, win, [waitForIpc, 50]);
    }
  }

  function invoke(cmd, payload = {}, options) {
    return new PromiseCtor((resolve, reject) => {
      const callback = transformCallback((response) => {
        resolve(response);
        unregisterCallback(error);
      }, true);
      const error = transformCallback((reason) => {
        reject(reason);
        unregisterCallback(callback);
      }, true);
      const send = () => {
        try {
          internals.ipc({ cmd, callback, error, payload, options });
        } catch (e) {
          // Nothing was sent (an unserialisable payload, say): no answer will ever come.
          unregisterCallback(callback);
          unregisterCallback(error);
          reject(e);
        }
      };
      // Calls made while earlier ones still wait go behind them, so they are sent in call order.
      if (internals.ipc && pending.length === 0) {
        send();
      } else {
        pending[pending.length] = send;
        if (!waiting) {
          waiting = true;
          apply(setTimeoutFn, win, [waitForIpc, 50]);
        }
      }
    });
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    const path = encodeURIComponentFn(filePath);
    return osName === 'windows' || osName === 'android'
      ? `${protocolScheme}://${protocol}.localhost/${path}`
      : `${protocol}://localhost/${path}`;
  }

  defineProperty(internals, 'convertFileSrc', { value: convertFileSrc });
  defineProperty(internals, 'transformCallback', { value: transformCallback });
  defineProperty(internals, 'unregisterCallback', { value: unregisterCallback });
  defineProperty(internals, 'runCallback', { value: runCallback });
  defineProperty(internals, 'callbacks', { value: callbacks });
  defineProperty(internals, 'invoke', { value: invoke });
})();
