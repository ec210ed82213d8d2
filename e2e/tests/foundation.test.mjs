// The program as a user starts it: one window with the embedded web client
// under its page policy, the command bridge, and a single running instance.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Program } from '../lib/program.mjs';

let program;
before(async () => {
  program = await Program.start({ name: 'foundation' });
});
after(async () => {
  await program?.stop();
});

test('one window titled Quorvane at 1200 x 800 showing the embedded web client', async () => {
  const windows = await program.xWindows('Quorvane');
  assert.equal(windows.length, 1, JSON.stringify(windows));
  assert.equal(windows[0].width, 1200);
  assert.equal(windows[0].height, 800);
  assert.match(await program.url(), /^quorvane:\/\/localhost\//);
  assert.equal(await program.title(), 'Quorvane');
  assert.equal(await program.exec('return !!document.getElementById("root")'), true);
  await program.screenshot('foundation-window.png');
});

test('the boot script runs under the policy while an unhashed inline script is blocked', async () => {
  // The boot script sets the colour scheme before anything renders.
  assert.equal(await program.exec('return document.documentElement.style.colorScheme'), 'light');
  const ran = await program.settle(`new Promise((resolve) => {
    window.__unhashedRan = false;
    const s = document.createElement('script');
    s.textContent = 'window.__unhashedRan = true';
    document.head.appendChild(s);
    setTimeout(() => resolve(window.__unhashedRan), 100);
  })`);
  assert.deepEqual(ran, { ok: true, value: false });
});

test('a reload on a client-side route is answered with the web client', async () => {
  await program.exec('location.href = "/w/some-workspace"');
  await program.waitFor(
    async () => (await program.url()).endsWith('/w/some-workspace') && (await program.exec('return document.readyState')) === 'complete',
    'the route to load',
  );
  assert.equal(await program.exec('return !!document.getElementById("root") && typeof window.__QV_INTERNALS__'), 'object');
  await program.exec('location.href = "/"');
  await program.waitFor(async () => (await program.exec('return document.readyState')) === 'complete', 'the root to load');
});

test('file commands round-trip a file through the bridge', async () => {
  const base = mkdtempSync(join(tmpdir(), 'qv-e2e-ws-'));
  try {
    const written = await program.invoke('qv_fs_write', { base, path: 'notes/a.md', content: 'héllo\n' });
    assert.deepEqual(written, { ok: true, value: null });
    assert.equal(readFileSync(join(base, 'notes/a.md'), 'utf8'), 'héllo\n');
    const read = await program.invoke('qv_fs_read', { base, path: 'notes/a.md' });
    assert.deepEqual(read, { ok: true, value: 'héllo\n' });
    const escaped = await program.invoke('qv_fs_read', { base, path: '../x' });
    assert.deepEqual(escaped, { ok: false, error: 'path escapes workspace', type: 'string', isError: false });
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
});

test('unknown commands reject with a plain text', async () => {
  for (const name of ['qv_x', 'qv_fs_readx']) {
    const reply = await program.invoke(name, {});
    assert.deepEqual(reply, { ok: false, error: `Command ${name} not found`, type: 'string', isError: false });
  }
});

test('a second start hands over and exits 0, leaving one window', async () => {
  const second = await program.startAgain();
  assert.equal(second.code, 0, second.output);
  assert.deepEqual((await program.handles()).length, 1);
  assert.equal((await program.xWindows('Quorvane')).length, 1);
  // The running program still answers.
  const reply = await program.invoke('qv_x', {});
  assert.equal(reply.error, 'Command qv_x not found');
});
