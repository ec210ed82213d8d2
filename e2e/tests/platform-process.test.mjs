// The process service's restart: the old program ends and a fresh one takes
// over the single-instance name instead of handing its arguments back; and
// the folder picker answers null when the user cancels.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Program } from '../lib/program.mjs';

const run = promisify(execFile);
let program;

before(async () => {
  program = await Program.start({ name: 'platform-process' });
});

after(async () => {
  await program?.stop();
});

async function busCall(method, ...args) {
  const { stdout } = await run('dbus-send', [
    `--bus=${program.bus.address}`, '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
    `org.freedesktop.DBus.${method}`, ...args,
  ], { env: program.env });
  return stdout;
}

async function instancePid() {
  try {
    const reply = await busCall('GetConnectionUnixProcessID', 'string:org.quorvane.app');
    return Number(reply.match(/uint32 (\d+)/)?.[1]);
  } catch {
    return null;
  }
}

async function xWindowsNamed(name) {
  const { stdout } = await run('xwininfo', ['-root', '-tree']);
  return stdout.split('\n').filter((line) => line.includes(`"${name}"`)).map((line) => line.trim().split(' ')[0]);
}

test('the folder picker answers null when cancelled and the path when chosen', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qv-e2e-pick-'));
  try {
    for (const choose of [false, true]) {
      await program.exec(`window.__picked = 'pending';
        window.__QV_INTERNALS__.invoke('plugin:dialog|open', { options: { directory: true, multiple: false, defaultPath: arguments[0] } })
          .then((v) => { window.__picked = v; }, (e) => { window.__picked = 'error: ' + e; });`, [folder]);
      const [dialog] = await program.waitFor(async () => {
        const found = await xWindowsNamed('Choose a folder');
        return found.length ? found : null;
      }, 'the folder picker');
      await run('xdotool', ['windowfocus', '--sync', dialog]);
      if (choose) {
        await run('xdotool', ['key', 'ctrl+l']);
        await run('xdotool', ['type', '--delay', '10', `${folder}/`]);
        await run('xdotool', ['key', 'Return']);
      } else {
        await run('xdotool', ['key', 'Escape']);
      }
      const picked = await program.waitFor(async () => {
        const value = await program.exec('return window.__picked');
        return value === 'pending' ? null : { value };
      }, 'the picker to answer');
      assert.deepEqual(picked.value, choose ? folder : null);
    }
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test('restart hands the single instance to a fresh process', async () => {
  const before = await instancePid();
  assert.ok(before > 0, 'the program owns its name');
  // Not awaited: the page ends with the old process.
  await program.exec('window.__QV_INTERNALS__.invoke("plugin:process|restart", {}); return true').catch(() => {});
  const after = await program.waitFor(async () => {
    const pid = await instancePid();
    return pid && pid !== before ? pid : null;
  }, 'a new process to own the name');
  // The new one stays: it did not hand its arguments to the old one and end.
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await instancePid(), after);
  assert.throws(() => process.kill(before, 0), 'the old process has ended');
  process.kill(after, 'SIGTERM');
});
