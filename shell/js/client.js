// Page-side client globals, run in the page's main world at document start (top frame).
// The native side appends the call "(<metadata JSON>);" to this function expression.
// Calls leave through a DOM custom event to the isolated bridge; replies come back the
// same way; callbacks, channel frames and events arrive through runCallback.
(function (meta) {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__TAURI_INTERNALS__')) return;

  const REQUEST = '__shell_ipc_request__';
  const REPLY = '__shell_ipc_reply__';
  const READY = '__shell_ipc_ready__';
  const PING = '__shell_ipc_ping__';
  // Captured now, so a page that later replaces these globals cannot break the transport.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const sendEvent = EventTarget.prototype.dispatchEvent.bind(window);
  const CustomEvt = CustomEvent;
  const fromEntries = Object.fromEntries;
  const report = (e) => queueMicrotask(() => { throw e; });
  const bytes = (view) => Array.from(new Uint8Array(view.buffer || view, view.byteOffset || 0, view.byteLength));

  const define = (obj, name, value) =>
    Object.defineProperty(obj, name, { value, writable: false, configurable: false, enumerable: true });

  const callbacks = new Map();        // callback id -> { cb, once }
  const legacyChannels = new Set();   // channels whose client expects {message, id} and no end frame
  const listenerHandlers = new Map(); // event id -> handler callback id
  const earlyUnlisten = new Set();    // event ids unlistened before their listen call resolved
  const pending = new Map();          // call id -> { resolve, reject }
  let nextCall = 0;

  // This document's nonce: every call carries it, and deliveries from native carry
  // the nonce of the document they are meant for, so a frame or event that a
  // navigation overtook is dropped here instead of reaching the next document.
  const pageNonce = (() => {
    const buf = new Uint32Array(2);
    crypto.getRandomValues(buf);
    return (buf[0] & 0x1fffff) * 4294967296 + buf[1] || 1;
  })();

  function newCallbackId() {
    const buf = new Uint32Array(1);
    do { crypto.getRandomValues(buf); } while (buf[0] === 0 || callbacks.has(buf[0]));
    return buf[0];
  }

  function transformCallback(callback, once = false) {
    const id = newCallbackId();
    callbacks.set(id, { cb: callback, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
    legacyChannels.delete(id);
  }

  function runCallback(id, data) {
    const entry = callbacks.get(id);
    if (!entry) return; // the listener or channel is gone, or the page never had it
    if (legacyChannels.has(id) && data !== null && typeof data === 'object' && 'index' in data) {
      if (data.end) { unregisterCallback(id); return; }
      data = { message: data.message, id: data.index };
    }
    if (entry.once) callbacks.delete(id);
    if (typeof entry.cb === 'function') entry.cb(data);
  }

  // Native -> page: runCallback(id, value), or with id null one event frame
  // {event, to: [[handler, eventId], ...], payload?} for several handlers at once.
  function deliver(page, id, text) {
    if (page !== pageNonce) return;
    let data;
    try { data = parse(text); } catch (_) { return; }
    if (id !== null) { runCallback(id, data); return; }
    const to = data.to;
    const hasPayload = Object.prototype.hasOwnProperty.call(data, 'payload');
    for (let i = 0; i < to.length; i++) {
      const frame = { event: data.event, id: to[i][1] };
      if (hasPayload) frame.payload = data.payload;
      // One throwing handler must not keep the event from the others.
      try { runCallback(to[i][0], frame); } catch (e) { report(e); }
    }
  }

  function unregisterListener(_event, eventId) {
    const handler = listenerHandlers.get(eventId);
    if (handler === undefined) { earlyUnlisten.add(eventId); return; }
    listenerHandlers.delete(eventId);
    unregisterCallback(handler);
  }

  // The wire form of a call's arguments.
  function replacer(key, value) {
    const raw = this[key];
    if (raw !== null && typeof raw === 'object') {
      if (raw.__TAURI_CHANNEL_MARKER__ === true && typeof raw.id === 'number') legacyChannels.add(raw.id);
      if (typeof raw.__TAURI_TO_IPC_KEY__ === 'function') return raw.__TAURI_TO_IPC_KEY__();
      if (raw instanceof Map) return fromEntries(raw);
      if (raw instanceof ArrayBuffer || raw instanceof Uint8Array) return bytes(raw);
    }
    return value;
  }

  function wireArgs(args) {
    if (args === undefined || args === null) return {};
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return bytes(args);
    return args;
  }

  function wireHeaders(options) {
    if (!options || !options.headers) return undefined;
    return Array.from(new Headers(options.headers).entries());
  }

  function invoke(cmd, args = {}, options) {
    return new Promise((resolve, reject) => {
      let text;
      try {
        text = stringify({ cmd: String(cmd), args: wireArgs(args), headers: wireHeaders(options), page: pageNonce },
                         replacer);
      } catch (e) {
        reject(String(e));
        return;
      }
      if (cmd === 'plugin:event|unlisten' && args && typeof args === 'object') {
        // Stop deliveries now, not when the native side gets to the unlisten.
        unregisterListener(args.event, args.eventId);
      }
      const id = ++nextCall;
      let done = resolve;
      if (cmd === 'plugin:event|listen' && args && typeof args.handler === 'number') {
        const handler = args.handler;
        done = (eventId) => {
          if (earlyUnlisten.delete(eventId)) unregisterCallback(handler);
          else listenerHandlers.set(eventId, handler);
          resolve(eventId);
        };
      }
      pending.set(id, { resolve: done, reject });
      send(id + '\n' + text);
    });
  }

  // Both worlds' scripts run at document start in an order WebKit does not promise, so
  // calls wait until the bridge has said it listens (it answers a ping, or announces
  // itself when it starts second).
  let bridgeReady = false;
  let queued = [];
  function send(detail) {
    if (bridgeReady) sendEvent(new CustomEvt(REQUEST, { detail }));
    else queued.push(detail);
  }
  window.addEventListener(READY, () => {
    if (bridgeReady) return;
    bridgeReady = true;
    const waiting = queued;
    queued = [];
    for (const detail of waiting) sendEvent(new CustomEvt(REQUEST, { detail }));
  });

  window.addEventListener(REPLY, (e) => {
    if (typeof e.detail !== 'string') return;
    let reply;
    try { reply = parse(e.detail); } catch (_) { return; }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value); else call.reject(reply.value);
  });

  sendEvent(new CustomEvt(PING));

  function convertFileSrc(filePath, protocol = 'asset') {
    return protocol + '://localhost/' + encodeURIComponent(filePath);
  }

  const internals = {};
  define(internals, 'invoke', invoke);
  define(internals, 'transformCallback', transformCallback);
  define(internals, 'unregisterCallback', unregisterCallback);
  define(internals, 'runCallback', runCallback);
  Object.defineProperty(internals, '__shellDeliver', { value: deliver, writable: false, configurable: false, enumerable: false });
  define(internals, 'callbacks', callbacks);
  define(internals, 'convertFileSrc', convertFileSrc);
  define(internals, 'metadata', {
    currentWindow: { label: meta.label },
    currentWebview: { label: meta.label, windowLabel: meta.label },
  });
  define(internals, 'plugins', { path: { sep: '/', delimiter: ':' } });
  define(window, '__TAURI_INTERNALS__', internals);

  const eventInternals = {};
  define(eventInternals, 'unregisterListener', unregisterListener);
  define(window, '__TAURI_EVENT_PLUGIN_INTERNALS__', eventInternals);

  define(window, '__TAURI_OS_PLUGIN_INTERNALS__', {
    eol: '\n', platform: meta.os.platform, version: meta.os.version, family: 'unix',
    os_type: meta.os.platform, arch: meta.os.arch, exe_extension: '',
  });
  define(window, 'isTauri', true);
})
