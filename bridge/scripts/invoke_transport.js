;(function () {
  'use strict';
  // Everything this transport calls is taken here, before any page script runs. A page that
  // later replaces fetch, Headers, JSON, Object, Promise or console can neither read the key
  // nor break invocations: the key only ever reaches engine-internal code.
  const win = window;
  const apply = Reflect.apply;
  const create = Object.create;
  const assign = Object.assign;
  const keys = Object.keys;
  const defineProperty = Object.defineProperty;
  const isArray = Array.isArray;
  const Uint8ArrayCtor = Uint8Array;
  const fetchFn = win.fetch;
  const promiseThen = Promise.prototype.then;
  const headersGet = Headers.prototype.get;
  const headersForEach = Headers.prototype.forEach;
  const responseHeaders = Object.getOwnPropertyDescriptor(Response.prototype, 'headers').get;
  const responseJson = Response.prototype.json;
  const responseText = Response.prototype.text;
  const responseArrayBuffer = Response.prototype.arrayBuffer;
  const toLowerCase = String.prototype.toLowerCase;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const consoleObject = console;
  const warn = console.warn;
  const internals = win.__ORVEK_INTERNALS__;
  const messageShim = win.ipc;
  const shimPostMessage = messageShim && messageShim.postMessage;

  const osName = __TEMPLATE_os_name__;
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;
  const invokeKey = __TEMPLATE_invoke_key__;
  const processIpcMessage = __RAW_process_ipc_message_fn__;
  // The fallback's message and its options are this transport's own plain objects.
  const ownMessage = processIpcMessage.own;
  const isPlain = processIpcMessage.isPlain;

  // Set by the first failure of the custom scheme; the rest of the document uses the shim.
  let customProtocolFailed = false;

  function isHeaders(value) {
    // A Headers is an object and no plain record; anything else is told apart without a throw,
    // which costs microseconds.
    if (value === null || typeof value !== 'object' || isPlain(value)) {
      return false;
    }
    try {
      apply(headersGet, value, ['content-type']);
      return true;
    } catch (e) {
      return false;
    }
  }

  // The page's headers as a plain record (name as last given, value), keyed case-insensitively.
  function collectHeaders(given) {
    const byName = create(null);
    const put = (name, value) => {
      byName[apply(toLowerCase, name, [])] = { name, value };
    };
    if (isHeaders(given)) {
      apply(headersForEach, given, [(value, name) => put(name, value)]);
    } else if (given !== null && typeof given === 'object') {
      const names = keys(given);
      for (let i = 0; i < names.length; i++) {
        put(names[i], given[names[i]]);
      }
    }
    return byName;
  }

  // A prototype-less record: the engine converts it to request headers without consulting any
  // page-reachable iterator, getter or prototype.
  function toRecord(byName) {
    const record = create(null);
    const names = keys(byName);
    for (let i = 0; i < names.length; i++) {
      const entry = byName[names[i]];
      record[entry.name] = entry.value;
    }
    return record;
  }

  // The page's headers with the transport's own in place of any of the same name.
  function withPageHeaders(given, own) {
    const byName = collectHeaders(given);
    const names = keys(own);
    for (let i = 0; i < names.length; i++) {
      byName[apply(toLowerCase, names[i], [])] = { name: names[i], value: own[names[i]] };
    }
    return toRecord(byName);
  }

  function sendFallback(cmd, callback, error, payload, options) {
    const sentOptions = create(null);
    if (options !== null && options !== undefined) {
      assign(sentOptions, options);
      if (isHeaders(sentOptions.headers)) {
        sentOptions.headers = toRecord(collectHeaders(sentOptions.headers));
      }
    }
    sentOptions.customProtocolIpcBlocked = customProtocolFailed;
    const message = create(null);
    message.cmd = cmd;
    message.callback = callback;
    message.error = error;
    message.options = sentOptions;
    message.payload = payload;
    message.__ORVEK_INVOKE_KEY__ = invokeKey;
    const text = ownMessage(message, sentOptions).data;
    if (shimPostMessage) {
      apply(shimPostMessage, messageShim, [text]);
    } else {
      win.ipc.postMessage(text);
    }
  }

  function sendCustomProtocol(cmd, callback, error, payload, options) {
    const encoded = processIpcMessage(payload);
    const headers = create(null);
    headers['Content-Type'] = encoded.contentType;
    headers['Orvek-Callback'] = '' + callback;
    headers['Orvek-Error'] = '' + error;
    headers['Orvek-Invoke-Key'] = invokeKey;
    const given = options !== null && options !== undefined ? options.headers : undefined;
    const init = create(null);
    init.method = 'POST';
    // The usual call names no headers of its own and sends the record as it is.
    init.headers = given === null || given === undefined ? headers : withPageHeaders(given, headers);
    // A plain array is a byte list: send its bytes, not its text form.
    init.body = isArray(encoded.data) ? new Uint8ArrayCtor(encoded.data) : encoded.data;

    const fail = (reason) => {
      if (!customProtocolFailed) {
        customProtocolFailed = true;
        apply(warn, consoleObject, [
          'IPC custom protocol failed, Orvek will now use the postMessage interface instead',
          reason
        ]);
      }
      sendFallback(cmd, callback, error, payload, options);
    };
    const receive = (response) => {
      const headers = apply(responseHeaders, response, []);
      const id = apply(headersGet, headers, ['Orvek-Response']) === 'ok' ? callback : error;
      let contentType = apply(headersGet, headers, ['Content-Type']) || '';
      const comma = apply(indexOf, contentType, [',']);
      if (comma >= 0) {
        contentType = apply(slice, contentType, [0, comma]);
      }
      const read =
        contentType === 'application/json'
          ? responseJson
          : contentType === 'text/plain'
            ? responseText
            : responseArrayBuffer;
      // Only a failure to send or to read falls back; an error thrown by the page's callback
      // must not send the invocation a second time.
      apply(promiseThen, apply(read, response, []), [(value) => internals.runCallback(id, value), fail]);
    };
    let request;
    try {
      request = apply(fetchFn, win, [internals.convertFileSrc(cmd, 'ipc'), init]);
    } catch (e) {
      fail(e);
      return;
    }
    apply(promiseThen, request, [receive, fail]);
  }

  // A plain array payload is a byte list. The custom scheme sends it as a Uint8Array, which
  // would silently turn 'a' into 0 and 300 into 44; such a payload is refused instead, on both
  // transports alike, before anything is sent.
  function checkBytePayload(payload) {
    let array;
    try {
      array = isArray(payload);
    } catch (e) {
      return;
    }
    if (!array) {
      return;
    }
    const length = payload.length;
    for (let i = 0; i < length; i++) {
      const value = payload[i];
      if (typeof value !== 'number' || !(value >= 0 && value <= 255) || value % 1 !== 0) {
        throw 'array payload element ' + i + ' is not a byte (an integer from 0 to 255)';
      }
    }
  }

  function postMessage(message) {
    const cmd = message.cmd;
    const callback = message.callback;
    const error = message.error;
    const payload = message.payload;
    const options = message.options;
    checkBytePayload(payload);
    // The custom scheme stays in use for channel data even where it is otherwise disabled.
    if (customProtocolFailed || (osName === 'android' && cmd !== fetchChannelDataCommand)) {
      sendFallback(cmd, callback, error, payload, options);
    } else {
      sendCustomProtocol(cmd, callback, error, payload, options);
    }
  }

  defineProperty(internals, 'postMessage', { value: postMessage });
})();
