// The isolated-world bridge (top frame only): forwards the page's calls to the
// native message handler with the page's real location, and hands the replies back.
// Page scripts cannot run in this world, so they can neither reach the handler
// directly nor change what it reports as the calling page.
(function () {
  'use strict';
  const REQUEST = '__shell_ipc_request__';
  const REPLY = '__shell_ipc_reply__';
  const READY = '__shell_ipc_ready__';
  const PING = '__shell_ipc_ping__';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.__shell_ipc__;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;

  // `window` follows the frame to its next document, so a reply that comes back after a
  // navigation would reach the next page's client (whose call ids start over): drop it.
  const doc = document;
  const answer = (text) => {
    if (window.document === doc) window.dispatchEvent(new CustomEvent(REPLY, { detail: text }));
  };

  window.addEventListener(REQUEST, (e) => {
    const detail = e.detail;
    if (typeof detail !== 'string') return;
    const cut = detail.indexOf('\n');
    if (cut <= 0) return;
    const id = Number(detail.slice(0, cut));
    if (!Number.isSafeInteger(id)) return;
    // One string: cheaper to carry across than an object. A URL holds no line break.
    post(id + '\n' + location.href + detail.slice(cut)).then(
      (reply) => answer(typeof reply === 'string' ? reply : stringify({ id, ok: false, value: 'no reply' })),
      (err) => answer(stringify({ id, ok: false, value: String(err && err.message || err) })));
  });
  const ready = () => window.dispatchEvent(new CustomEvent(READY));
  window.addEventListener(PING, ready);
  ready();
})();
