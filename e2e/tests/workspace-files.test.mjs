// File commands through the real window's bridge on things in the workspace
// that are not regular files: refused at once, and the window keeps answering.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants, mkdtempSync, openSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Program } from '../lib/program.mjs';

let program;
before(async () => {
  program = await Program.start({ name: 'workspace-files' });
});
after(async () => {
  await program?.stop();
});

// What the call settled to, or 'blocked' when it had not within ten seconds;
// the pipe is then opened from the other side so the program can go on.
async function unlessBlocked(pipe, call) {
  let timer;
  const deadline = new Promise((resolve) => {
    timer = setTimeout(() => resolve('blocked'), 10_000);
  });
  const outcome = await Promise.race([call, deadline]);
  clearTimeout(timer);
  if (outcome === 'blocked') {
    const fd = openSync(pipe, constants.O_RDWR | constants.O_NONBLOCK);
    setTimeout(() => closeSync(fd), 200);
    await call.catch(() => {});
  }
  return outcome;
}

test('reading or writing a pipe in the workspace is refused at once and the window keeps answering', async () => {
  const base = mkdtempSync(join(tmpdir(), 'qv-e2e-ws-'));
  const pipe = join(base, 'pipe.md');
  execFileSync('mkfifo', [pipe]);
  try {
    const refused = { ok: false, error: 'not a regular file', type: 'string', isError: false };
    const calls = [
      ['qv_fs_read', { base, path: 'pipe.md' }],
      ['qv_fs_read_bytes', { base, path: 'pipe.md' }],
      ['qv_fs_write', { base, path: 'pipe.md', content: 'x' }],
      ['qv_fs_write_bytes', { base, path: 'pipe.md', contentB64: 'eA==' }],
    ];
    for (const [command, args] of calls) {
      assert.deepEqual(await unlessBlocked(pipe, program.invoke(command, args)), refused, command);
    }
    assert.ok(statSync(pipe).isFIFO(), 'the pipe is still a pipe');

    // The page, and the file commands after it, still answer.
    assert.equal(await program.exec('return 1 + 1'), 2);
    assert.deepEqual(await program.invoke('qv_fs_write', { base, path: 'a.md', content: 'after' }), { ok: true, value: null });
    assert.deepEqual(await program.invoke('qv_fs_read', { base, path: 'a.md' }), { ok: true, value: 'after' });
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
});

test('file contents asked for as a long reply come back as the short way answers them, in the order the calls were made', async () => {
  const base = mkdtempSync(join(tmpdir(), 'qv-e2e-ws-'));
  try {
    const bytes = Buffer.from(Array.from({ length: 200_003 }, (_, i) => (i * 131 + (i >> 9)) & 0xff));
    writeFileSync(join(base, 'b.bin'), bytes);
    const both = (command, args) => program.settle(
      `Promise.all([
         window.__QV_INTERNALS__.invoke(arguments[0], arguments[1]).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e, type: typeof e })),
         window.__QV_INTERNALS__.invoke(arguments[0], arguments[1], { longReply: true }).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e, type: typeof e })),
       ])`,
      [command, args],
    );
    const [short, long] = (await both('qv_fs_read_bytes', { base, path: 'b.bin' })).value;
    assert.deepEqual(long, short);
    assert.equal(Buffer.from(long.v, 'base64').equals(bytes), true);
    const [missingShort, missingLong] = (await both('qv_fs_read', { base, path: 'none.md' })).value;
    assert.deepEqual(missingLong, { ok: false, e: 'No such file or directory (os error 2)', type: 'string' });
    assert.deepEqual(missingLong, missingShort);
    // A write sent first is done before the long read answers.
    const order = await program.settle(
      `(() => {
         const q = window.__QV_INTERNALS__;
         const written = q.invoke('qv_fs_write', { base: arguments[0], path: 'o.md', content: 'first' });
         const read = q.invoke('qv_fs_read', { base: arguments[0], path: 'o.md' }, { longReply: true });
         return Promise.all([written, read]);
       })()`,
      [base],
    );
    assert.deepEqual(order, { ok: true, value: [null, 'first'] });
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
});
