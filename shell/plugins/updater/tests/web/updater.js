// Drives the real updater client of ?updater= against the shell and reports each
// check to native through the "report" command, then "finish".
const params = new URLSearchParams(location.search);
const { invoke } = await import('@tauri-apps/api/core');
const { check } = await import(`/npm/updater-${params.get('updater')}/dist-js/index.js`);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(pred, ms = 10000) {
  const end = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await sleep(5);
  }
}
function expect(cond, what) { if (!cond) throw new Error(what); }
async function rejection(promise) {
  try { await promise; } catch (e) { return e; }
  throw new Error('promise resolved but should have rejected');
}
async function report(name, body) {
  let ok = true, detail = '';
  try { await body(); } catch (e) { ok = false; detail = String(e && e.stack || e); }
  await invoke('report', { name, ok, detail });
}
// Started once with the length, a Progress per chunk adding up to it, Finished last.
function expectProgress(events, size) {
  const text = JSON.stringify(events.slice(0, 3)) + '…' + JSON.stringify(events.slice(-2));
  expect(events.length >= 3, 'too few events ' + text);
  expect(events[0].event === 'Started' && events[0].data.contentLength === size, 'first ' + text);
  expect(events[events.length - 1].event === 'Finished' && events[events.length - 1].data === undefined, 'last ' + text);
  const middle = events.slice(1, -1);
  expect(middle.every((e) => e.event === 'Progress' && e.data.chunkLength > 0), 'middle ' + text);
  const total = middle.reduce((n, e) => n + e.data.chunkLength, 0);
  expect(total === size, `progress adds up to ${total}, not ${size}`);
}

const size = await invoke('package_size');

await report('no update: check resolves null', async () => {
  await invoke('set_feed', { mode: 'none' });
  expect((await check()) === null, 'not null');
});

await report('update: check, download with progress, install, close', async () => {
  await invoke('set_feed', { mode: 'good' });
  const update = await check({ headers: { 'X-Page': 'yes' }, timeout: 10000 });
  expect(update && update.available === true, 'no update object');
  expect(update.version === '1.3.0' && update.currentVersion === '1.2.0', JSON.stringify(update));
  expect(update.body === 'Fixes' && update.date === '2026-12-01 10:00:00.0 +00:00:00', JSON.stringify(update));
  const events = [];
  await update.download((e) => events.push(e));
  await until(() => events.length > 0 && events[events.length - 1].event === 'Finished');
  expectProgress(events, size);
  expect((await invoke('installed')) === 'old', 'installed by download alone');
  await update.install();
  expect((await invoke('installed')) === 'new', 'not installed');
  await update.close();
});

await report('tampered package: downloadAndInstall rejects after Finished, nothing installed', async () => {
  await invoke('reset_install');
  await invoke('set_feed', { mode: 'tampered' });
  const update = await check();
  const events = [];
  const error = await rejection(update.downloadAndInstall((e) => events.push(e)));
  expect(typeof error === 'string' && error.includes('signature'), 'error ' + String(error));
  await until(() => events.length > 0 && events[events.length - 1].event === 'Finished');
  expectProgress(events, size);
  expect((await invoke('installed')) === 'old', 'a tampered package was installed');
  await update.close();
  // The update is gone once closed.
  const again = await rejection(invoke('plugin:resources|close', { rid: update.rid }));
  expect(typeof again === 'string', String(again));
});

await invoke('finish', {});
