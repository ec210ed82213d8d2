// A page the window navigates away from ends there and then: a copy frozen for
// going back would keep its IndexedDB transactions open, and the next page's
// writes to the same database (the device key store among them) would wait
// behind them for good.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Program } from '../lib/program.mjs';

const DB = 'qv-navigation-check';
// Resolves with "done" once a transaction of `mode` on the check database
// completes, or "still waiting" after the deadline.
const TRANSACT = `(name, mode, deadlineMs) => new Promise((resolve) => {
  const timer = setTimeout(() => resolve('still waiting'), deadlineMs);
  const open = indexedDB.open(name, 1);
  open.onupgradeneeded = () => open.result.createObjectStore('kv');
  open.onerror = () => resolve('open failed: ' + open.error);
  open.onsuccess = () => {
    const db = open.result;
    const tx = db.transaction('kv', mode);
    if (mode === 'readwrite') tx.objectStore('kv').put('value', 'key');
    else tx.objectStore('kv').get('key');
    tx.oncomplete = () => { clearTimeout(timer); db.close(); resolve('done'); };
    tx.onabort = () => { clearTimeout(timer); db.close(); resolve('aborted: ' + tx.error); };
  };
})`;

let program;
before(async () => {
  program = await Program.start({ name: 'page-navigation' });
});
after(async () => {
  await program?.stop();
});

async function navigate(path) {
  await program.exec('window.__before = true; location.href = arguments[0]', [path]);
  await program.waitFor(
    async () => (await program.exec('return !window.__before && document.readyState === "complete" && location.pathname')) === path,
    `${path} to load`,
  );
}

test('a page left behind holds no database transaction of the next page back', async () => {
  assert.deepEqual(await program.settle(`(${TRANSACT})(arguments[0], 'readwrite', 5000)`, [DB]), { ok: true, value: 'done' });
  // A read that never ends while its page lives: each result asks for the next.
  await program.exec(`
    sessionStorage.removeItem('left-persisted');
    window.addEventListener('pagehide', (e) => sessionStorage.setItem('left-persisted', String(e.persisted)));
    const open = indexedDB.open(arguments[0], 1);
    open.onsuccess = () => {
      const store = open.result.transaction('kv', 'readonly').objectStore('kv');
      const next = () => {
        window.__reads = (window.__reads ?? 0) + 1;
        store.get('key').onsuccess = next;
      };
      next();
    };`, [DB]);
  await program.waitFor(() => program.exec('return window.__reads > 3'), 'the endless read to run');
  await navigate('/settings');

  for (const mode of ['readwrite', 'readonly']) {
    assert.deepEqual(await program.settle(`(${TRANSACT})(arguments[0], arguments[1], 5000)`, [DB, mode]), { ok: true, value: 'done' }, mode);
  }
  assert.equal(await program.exec(`return sessionStorage.getItem('left-persisted')`), 'false');
});
