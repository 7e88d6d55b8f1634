// Drives the real client package of the version named in ?api= against the shell and
// reports each check to native through the "report" command, then "finish".
const params = new URLSearchParams(location.search);
const api = params.get('api');
const frameUrl = params.get('frame');
const { invoke, Channel } = await import(`/npm/api-${api}/core.js`);
const { listen, once, emit, emitTo } = await import(`/npm/api-${api}/event.js`);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(pred, ms = 5000) {
  const end = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await sleep(5);
  }
}
// Deep equality that ignores object key order (native JSON objects keep keys sorted).
const canon = (v) => Array.isArray(v) ? v.map(canon)
  : (v && typeof v === 'object') ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canon(v[k])])) : v;
const same = (a, b) => JSON.stringify(canon(a)) === JSON.stringify(canon(b));
const { expect, rejection, checker } = await import('/web/checks.js');
const check = checker(invoke);

await check('init scripts ran first, in order, with the globals', async () => {
  const f = window.__pageFirst;
  expect(same(f.order, ['first', 'second']), 'order ' + JSON.stringify(f.order));
  expect(f.internals && f.isTauri && f.writable === false && f.stillThere, JSON.stringify(f));
});

await check('invoke resolves with the value', async () => {
  const value = { a: 1, s: 'x\u2028y\u00e9', list: [1, 'two', null, true], nested: { k: -2.5 } };
  expect(same(await invoke('echo', { value }), value), 'echo differs');
});

await check('arguments are serialised', async () => {
  const value = { m: new Map([['k', 1]]), bytes: new Uint8Array([1, 2, 255]), buf: new Uint8Array([7]).buffer,
                  url: new URL('http://example.test/p?q=1'), skip: undefined };
  const got = await invoke('echo', { value });
  expect(same(got, { m: { k: 1 }, bytes: [1, 2, 255], buf: [7], url: 'http://example.test/p?q=1' }), JSON.stringify(got));
});

await check('rejection carries the plain value', async () => {
  expect((await rejection(invoke('fail', { message: 'boom' }))) === 'boom', 'not boom');
});

await check('unknown commands reject with a plain string', async () => {
  const e1 = await rejection(invoke('no_such_command'));
  expect(e1 === 'Command no_such_command not found', String(e1));
  const e2 = await rejection(invoke('plugin:nothing|here'));
  expect(e2 === 'Command plugin:nothing|here not found', String(e2));
});

await check('argument errors name key and command', async () => {
  const e = await rejection(invoke('echo', {}));
  expect(typeof e === 'string' && e.startsWith('invalid args `value` for command `echo`'), String(e));
});

await check('200 concurrent calls answered out of order', async () => {
  const finished = [];
  const calls = [];
  for (let i = 0; i < 200; i++) {
    calls.push(invoke('delayed_echo', { value: i, delayMs: (199 - i) % 40 }).then((v) => { finished.push(i); return v; }));
  }
  const results = await Promise.all(calls);
  results.forEach((v, i) => expect(v === i, `call ${i} got ${v}`));
  expect(finished.length === 200, 'not all finished');
  expect(!same(finished, [...finished].sort((a, b) => a - b)), 'answers came in call order');
});

await check('listen, native emit, unlisten', async () => {
  const got = [];
  const unlisten = await listen('ev-a', (e) => got.push(e));
  await invoke('native_emit', { event: 'ev-a', payload: { n: 1 }, count: 1 });
  await until(() => got.length === 1);
  expect(got[0].event === 'ev-a' && same(got[0].payload, { n: 1 }) && typeof got[0].id === 'number', JSON.stringify(got[0]));
  await unlisten();
  await invoke('native_emit', { event: 'ev-a', payload: { n: 2 }, count: 1 });
  await sleep(150);
  expect(got.length === 1, 'delivered after unlisten');
});

await check('once fires exactly once', async () => {
  let calls = 0;
  await once('ev-once', () => { calls += 1; });
  await invoke('native_emit', { event: 'ev-once', payload: null, count: 5 });
  await sleep(200);
  expect(calls === 1, 'once fired ' + calls + ' times');
});

await check('page emit reaches native listener and own listeners', async () => {
  const echoes = [], own = [];
  await listen('native-echo', (e) => echoes.push(e.payload));
  await listen('from-page', (e) => own.push(e.payload));
  await emit('from-page', { x: 1, text: 'h\u00e9' });
  await until(() => echoes.length === 1 && own.length === 1);
  expect(same(JSON.parse(echoes[0]), { x: 1, text: 'h\u00e9' }), 'native got ' + echoes[0]);
  expect(same(own[0], { x: 1, text: 'h\u00e9' }), 'own listener got ' + JSON.stringify(own[0]));
});

await check('emitTo reaches matching targets only', async () => {
  const got = [];
  await listen('to-ev', (e) => got.push(['window', e.payload]), { target: { kind: 'Window', label: 'main' } });
  await listen('to-ev', (e) => got.push(['label', e.payload]), { target: 'main' });
  await emitTo('main', 'to-ev', 1);
  await emitTo({ kind: 'Window', label: 'other' }, 'to-ev', 2);
  await emitTo({ kind: 'Window', label: 'main' }, 'to-ev', 3);
  await sleep(150);
  const text = JSON.stringify(got.sort());
  expect(text === JSON.stringify([['label', 1], ['label', 3], ['window', 1], ['window', 3]]), text);
});

await check('event names are validated', async () => {
  const want = 'Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.';
  expect((await rejection(listen('bad name!', () => {}))) === want, 'listen');
  expect((await rejection(emit('bad name!', 1))) === want, 'emit');
});

await check('channel messages arrive in order, then the end', async () => {
  const got = [];
  const channel = new Channel();
  channel.onmessage = (m) => got.push(m);
  await invoke('stream', { onEvent: channel, count: 60 });
  await until(() => got.length === 60);
  got.forEach((m, i) => expect(same(m, { n: i }), `message ${i}: ${JSON.stringify(m)}`));
  // The end frame frees the callback (api 2.5 frees only window['_' + id], which we never use).
  if (api !== '2.5.0') await until(() => !window.__TAURI_INTERNALS__.callbacks.has(channel.id), 2000);
  await sleep(50);
  expect(got.length === 60, 'extra messages ' + got.length);
});

await check('window query through the window module', async () => {
  const title = await invoke('plugin:window|title', { label: 'main' });
  expect(title === 'Shell test', 'title ' + title);
  const info = await invoke('window_info');
  expect(info.title === 'Shell test' && info.url === location.href, JSON.stringify(info));
});

await check('a cross-origin frame cannot reach the bridge', async () => {
  const done = new Promise((resolve) => window.addEventListener('message', (e) => {
    if (e.data && e.data.iframeDone) resolve(e.data.result);
  }));
  document.getElementById('frame').src = frameUrl;
  const result = await done;
  expect(!result.internals && !result.handler, JSON.stringify(result));
  await sleep(300); // give any leaked call time to arrive natively
});

await invoke('finish', {});
