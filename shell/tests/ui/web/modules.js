// Drives the window, path, menu and tray modules through the real client package of
// the version named in ?api=, and reports each check; native gives the expected
// directories ("expected").
const api = new URLSearchParams(location.search).get('api');
const { invoke } = await import(`/npm/api-${api}/core.js`);
const win = await import(`/npm/api-${api}/window.js`);
const path = await import(`/npm/api-${api}/path.js`);
const { Menu } = await import(`/npm/api-${api}/menu.js`);
const { TrayIcon } = await import(`/npm/api-${api}/tray.js`);

const { expect, rejection, checker } = await import('/web/checks.js');
const check = checker(invoke);
const show = (v) => JSON.stringify(v);

const expected = await invoke('expected');
const w = win.getCurrentWindow();

await check('window geometry', async () => {
  const inner = await w.innerSize(), outer = await w.outerSize();
  expect(inner.width === 800 && inner.height === 600, 'inner ' + show(inner));
  expect(outer.width === 800 && outer.height === 600, 'outer ' + show(outer));
  const at = await w.outerPosition(), innerAt = await w.innerPosition();
  expect(at.x === expected.x && at.y === expected.y, 'outer position ' + show(at));
  expect(innerAt.x === expected.x && innerAt.y === expected.y, 'inner position ' + show(innerAt));
  expect(await w.scaleFactor() === 1, 'scale factor');
});

await check('window state', async () => {
  const flags = {
    isFullscreen: false, isMinimized: false, isMaximized: false, isDecorated: true, isResizable: true,
    isMaximizable: true, isMinimizable: true, isClosable: true, isVisible: true, isEnabled: true,
    isAlwaysOnTop: false,
  };
  for (const [method, want] of Object.entries(flags)) {
    if (typeof w[method] !== 'function') continue;  // not in this client version
    const got = await w[method]();
    expect(got === want, `${method}: ${show(got)}`);
  }
  expect(typeof await w.isFocused() === 'boolean', 'isFocused');
  expect(['light', 'dark'].includes(await w.theme()), 'theme');
});

await check('window title and the list of windows', async () => {
  expect(await w.title() === 'hardening', 'title');
  await w.setTitle('changed \u00e9');
  expect(await w.title() === 'changed \u00e9', 'title after set_title');
  const all = await win.getAllWindows();
  expect(show(all.map((x) => x.label)) === '["main"]', 'windows ' + show(all.map((x) => x.label)));
  expect(await invoke('plugin:window|internal_toggle_maximize', { label: 'main' }) === null, 'toggle');
  const e = await rejection(invoke('plugin:window|title', { label: 'nope' }));
  expect(e === 'no window labelled nope', show(e));
});

await check('monitors and cursor', async () => {
  const current = await win.currentMonitor(), primary = await win.primaryMonitor();
  for (const m of [current, primary]) {
    expect(m && m.size.width === 1920 && m.size.height === 1080 && m.position.x === 0 && m.position.y === 0
           && m.scaleFactor === 1, 'monitor ' + show(m));
  }
  const all = await win.availableMonitors();
  expect(all.length === 1 && all[0].size.width === 1920, 'available ' + show(all));
  if (win.monitorFromPoint) {
    expect((await win.monitorFromPoint(1919, 1079)).size.height === 1080, 'point on the monitor');
    expect(await win.monitorFromPoint(1920, 10) === null, 'point beside it');
  }
  const cursor = await win.cursorPosition();
  expect(Number.isInteger(cursor.x) && Number.isInteger(cursor.y), 'cursor ' + show(cursor));
});

await check('base directories', async () => {
  expect(await path.appConfigDir() === expected.appConfig, 'appConfigDir ' + await path.appConfigDir());
  expect(await path.appDataDir() === expected.appData, 'appDataDir');
  expect(await path.appLogDir() === expected.appLog, 'appLogDir');
  expect(await path.homeDir() === expected.home, 'homeDir');
  expect(await path.downloadDir() === expected.download, 'downloadDir ' + await path.downloadDir());
  expect(await path.resolveResource('icons/a.png') === expected.resource + '/icons/a.png', 'resolveResource');
  const e = await rejection(invoke('plugin:path|resolve_directory', { directory: 99 }));
  expect(typeof e === 'string', 'unknown directory ' + show(e));
});

await check('path operations', async () => {
  expect(await path.join('a', 'b', '..', 'c') === 'a/c', 'join');
  expect(await path.resolve('/x', 'y', '../z') === '/x/z', 'resolve');
  expect(await path.normalize('/a/./b//../c/') === '/a/c', 'normalize');
  expect(await path.dirname('/path/to/somedir/') === '/path/to', 'dirname');
  expect(await path.extname('/path/to/file.html') === 'html', 'extname');
  expect(await path.basename('path/to/app.conf') === 'app.conf', 'basename');
  expect(await path.basename('path/to/app.conf', '.conf') === 'app', 'basename without ext');
  if (api !== '2.0.0') expect(await path.isAbsolute('/home/x') === true, 'isAbsolute');
  expect(path.sep() === '/' && path.delimiter() === ':', 'sep');
});

await check('menus and tray icons are refused as not supported', async () => {
  for (const e of [await rejection(Menu.new()), await rejection(TrayIcon.new())])
    expect(typeof e === 'string' && e.includes('not supported'), show(e));
});

await invoke('finish');
