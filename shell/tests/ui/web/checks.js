// Shared by the test pages: a failed expectation throws, `rejection` returns what a
// promise rejected with, and each named check is reported to native ("report").
export function expect(cond, what) { if (!cond) throw new Error(what); }

export async function rejection(promise) {
  try { await promise; } catch (e) { return e; }
  throw new Error('promise resolved but should have rejected');
}

export function checker(invoke) {
  return async function check(name, body) {
    let ok = true, detail = '';
    try { await body(); } catch (e) { ok = false; detail = String(e && e.stack || e); }
    await invoke('report', { name, ok, detail });
  };
}
