// Drives the opener and dialog clients as a page would. Each dialog call is started
// first and its answer queued afterwards, so the test answers a dialog that is already
// showing while the page's other calls still get through.
import { invoke } from '@tauri-apps/api/core';
import { message, ask, confirm, open, save } from '/npm/@tauri-apps/plugin-dialog/dist-js/index.js';
import { openUrl, revealItemInDir } from '/npm/@tauri-apps/plugin-opener/dist-js/index.js';

const dir = new URLSearchParams(location.search).get('dir');
const results = {};
const settle = async (promise) => {
  try { return { ok: true, value: await promise }; } catch (e) { return { ok: false, error: String(e) }; }
};
async function dialog(name, call, answer) {
  const pending = settle(call());
  await invoke('answer_next', answer);
  results[name] = await pending;
  await invoke('report', results);
}

try {
  for (const url of ['https://example.org/a?b=1', 'http://example.org/', 'mailto:someone@example.org',
                     'tel:+441234567890', 'HTTPS://EXAMPLE.ORG/upper', 'file:///etc/passwd',
                     'javascript:alert(1)', 'ftp://example.org/', 'data:text/html,<b>x</b>', 'https:no-slashes',
                     ' https://example.org/', 'not a url', 'smb://host/share']) {
    results['url ' + url] = await settle(openUrl(url));
  }
  results['url with'] = await settle(openUrl('https://example.org/', 'sh'));
  results['reveal paths'] = await settle(revealItemInDir([`${dir}/a.txt`, `${dir}/b.txt`]));
  results['reveal path'] = await settle(invoke('plugin:opener|reveal_item_in_dir', { path: `${dir}/a.txt` }));
  results['reveal missing'] = await settle(revealItemInDir(`${dir}/missing.txt`));
  results['reveal relative'] = await settle(revealItemInDir('a.txt'));

  await dialog('message', () => message('Hello', { title: 'Greeting', kind: 'warning' }), { click: 'Ok' });
  await dialog('message custom', () => message('Pick', { buttons: { yes: 'Sure', no: 'Nope', cancel: 'Later' } }),
               { click: 'Nope' });
  await dialog('message yesno', () => invoke('plugin:dialog|message', { message: 'Q', buttons: 'YesNo' }),
               { click: 'Yes' });
  await dialog('message closed', () => message('Bye', { buttons: 'OkCancel' }), { close: true });
  results['message bad buttons'] = await settle(message('x', { buttons: 'Maybe' }));
  await dialog('ask no', () => ask('Proceed?'), { click: 'No' });
  await dialog('ask custom', () => ask('Proceed?', { okLabel: 'Go', cancelLabel: 'Stop' }), { click: 'Go' });
  await dialog('confirm', () => confirm('Sure?', { kind: 'error' }), { click: 'Ok' });
  await dialog('confirm closed', () => confirm('Sure?'), { close: true });
  await dialog('open many', () => open({ multiple: true, defaultPath: dir }),
               { choose: [`${dir}/a.txt`, `${dir}/b.txt`] });
  await dialog('open one', () => open({ defaultPath: dir, filters: [{ name: 'Text', extensions: ['txt'] }] }),
               { choose: [`${dir}/b.txt`] });
  await dialog('open cancelled', () => open(), { close: true });
  await dialog('save', () => save({ defaultPath: `${dir}/out.txt` }), { choose: [`${dir}/out.txt`] });
} catch (e) {
  results.exception = String(e);
}
await invoke('report', results);
await invoke('finish');
