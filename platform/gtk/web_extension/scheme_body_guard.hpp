// A script every frame runs before its own: requests to a custom scheme carry their body as
// bytes, never as a Blob or FormData.
//
// Why. WebKitGTK keeps a Blob's data in the network process and puts only a reference to it into
// a request. The shell's process serves the custom schemes, and WebKitGTK 2.50 crashes there
// (a null blob registry in webkit_uri_scheme_request_get_http_body) when such a request's body is
// read: any page could end the shell with one fetch. Nothing the shell's process is handed tells
// such a request apart, so the bodies are turned into bytes here, in the page, before they are
// sent. What this cannot reach: a worker's own requests and a form submitted with a file made by
// a script; both still meet the engine's fault.
//
// The script keeps the built-ins it uses from before any page script ran, so a page that
// replaces them later changes nothing here. Requests to the network's own schemes, and custom
// scheme requests with any other body, go through untouched.

#pragma once

#include <string_view>

namespace ovu::platform::gtk {

inline constexpr std::string_view kSchemeBodyGuard = R"js((function () {
  "use strict";
  const networkSchemes = /^(https?|wss?|blob|data|file|about):$/i;
  const NativeURL = URL;
  const NativeRequest = Request;
  const NativeBlob = Blob;
  const NativeFormData = FormData;
  const NativeUint8Array = Uint8Array;
  const NativeWeakMap = WeakMap;
  const apply = Reflect.apply;
  const isInstance = Function.prototype[Symbol.hasInstance];
  const getter = (type, name) => Object.getOwnPropertyDescriptor(type.prototype, name).get;
  const fetchNative = window.fetch;
  const requestBytes = Request.prototype.arrayBuffer;
  const requestUrl = getter(Request, "url");
  const requestMethod = getter(Request, "method");
  const requestHeaders = getter(Request, "headers");
  const NativeHeaders = Headers;
  const hasHeader = Headers.prototype.has;
  const setHeader = Headers.prototype.set;
  const blobBytes = Blob.prototype.arrayBuffer;
  const blobType = getter(Blob, "type");
  const fileName = getter(File, "name");
  const formEntries = FormData.prototype.entries;
  const textBytes = TextEncoder.prototype.encode;
  const encoder = new TextEncoder();
  const randomValues = Crypto.prototype.getRandomValues;
  const replace = String.prototype.replace;
  const lower = String.prototype.toLowerCase;
  const push = Array.prototype.push;
  const xhr = XMLHttpRequest.prototype;
  const open = xhr.open;
  const send = xhr.send;
  const setRequestHeader = xhr.setRequestHeader;

  const is = (value, type) => apply(isInstance, type, [value]);
  const referenced = (body) => is(body, NativeBlob) || is(body, NativeFormData);
  const custom = (address) => {
    try {
      return !networkSchemes.test(new NativeURL(String(address), document.baseURI).protocol);
    } catch (e) {
      return false;
    }
  };

  // The body as bytes and the content type it would have been sent with. A form is written as
  // multipart/form-data here, since the engine cannot read a form holding a Blob back itself.
  const quote = (text) => apply(replace, String(text), [/[\n\r"]/g,
    (c) => (c === "\n" ? "%0A" : c === "\r" ? "%0D" : "%22")]);
  const lines = (text) => apply(replace, String(text), [/\r\n|\r|\n/g, "\r\n"]);
  async function encode(body) {
    if (is(body, NativeBlob)) {
      return { bytes: new NativeUint8Array(await apply(blobBytes, body, [])),
               type: apply(blobType, body, []) };
    }
    const random = apply(randomValues, crypto, [new NativeUint8Array(12)]);
    let boundary = "----OvuFormBoundary";
    for (let i = 0; i < random.length; i++) boundary += "0123456789abcdef"[random[i] & 15];
    const parts = [];
    for (const [name, value] of apply(formEntries, body, [])) {
      let head = "--" + boundary + '\r\nContent-Disposition: form-data; name="' + quote(name) + '"';
      if (is(value, NativeBlob)) {
        // A form holds every Blob as a File ("blob" when no name was given).
        const file = apply(fileName, value, []);
        head += '; filename="' + quote(file) + '"\r\nContent-Type: ' +
                (apply(blobType, value, []) || "application/octet-stream") + "\r\n\r\n";
        apply(push, parts, [head, new NativeUint8Array(await apply(blobBytes, value, [])), "\r\n"]);
      } else {
        apply(push, parts, [head + "\r\n\r\n" + lines(value) + "\r\n"]);
      }
    }
    apply(push, parts, ["--" + boundary + "--\r\n"]);
    let size = 0;
    for (let i = 0; i < parts.length; i++) {
      if (typeof parts[i] === "string") parts[i] = apply(textBytes, encoder, [parts[i]]);
      size += parts[i].length;
    }
    const bytes = new NativeUint8Array(size);
    for (let i = 0, at = 0; i < parts.length; at += parts[i].length, i++) bytes.set(parts[i], at);
    return { bytes, type: "multipart/form-data; boundary=" + boundary };
  }

  window.fetch = function fetch(input, init) {
    const initBody = init != null ? init.body : undefined;
    const fromRequest = is(input, NativeRequest) && initBody == null &&
      apply(requestMethod, input, []) !== "GET" && apply(requestMethod, input, []) !== "HEAD";
    if (!(referenced(initBody) || fromRequest) ||
        !custom(is(input, NativeRequest) ? apply(requestUrl, input, []) : input)) {
      return apply(fetchNative, this, arguments);
    }
    return (async () => {
      const request = new NativeRequest(input, init);
      if (fromRequest) {
        const bytes = await apply(requestBytes, request, []);
        return apply(fetchNative, window, [new NativeRequest(request, { body: bytes })]);
      }
      // The engine gave the request a content type of its own; the page's, if any, stays.
      const headers = new NativeHeaders(init.headers !== undefined ? init.headers
        : is(input, NativeRequest) ? apply(requestHeaders, input, []) : undefined);
      const { bytes, type } = await encode(initBody);
      if (type && !apply(hasHeader, headers, ["Content-Type"])) {
        apply(setHeader, headers, ["Content-Type", type]);
      }
      return apply(fetchNative, window, [new NativeRequest(request, { body: bytes, headers })]);
    })();
  };

  // What each request was opened for, and whether the page set its content type.
  const opened = new NativeWeakMap();
  // Method shorthand keeps the built-ins' names.
  const wrappers = {
    open(method, address, async) {
      opened.set(this, { custom: custom(address), sync: arguments.length > 2 && !async,
                         typed: false });
      return apply(open, this, arguments);
    },
    setRequestHeader(name, value) {
      const state = opened.get(this);
      if (state && apply(lower, String(name), []) === "content-type") state.typed = true;
      return apply(setRequestHeader, this, arguments);
    },
    send(body) {
      const state = opened.get(this);
      if (!state || !state.custom || !referenced(body)) return apply(send, this, arguments);
      if (state.sync) {
        throw new DOMException(
          "A Blob or FormData body to this address needs an asynchronous request",
          "NotSupportedError");
      }
      const request = this;
      encode(body).then(({ bytes, type }) => {
        // The page may have aborted or opened the request again meanwhile.
        try {
          if (type && !state.typed) apply(setRequestHeader, request, ["Content-Type", type]);
          apply(send, request, [bytes]);
        } catch (e) {}
      }, () => {});
    },
  };
  xhr.open = wrappers.open;
  xhr.setRequestHeader = wrappers.setRequestHeader;
  xhr.send = wrappers.send;
})();)js";

}  // namespace ovu::platform::gtk
