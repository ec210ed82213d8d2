// File commands through the real window's bridge on things in the workspace
// that are not regular files: refused at once, and the window keeps answering.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants, mkdtempSync, openSync, rmSync, statSync } from 'node:fs';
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
