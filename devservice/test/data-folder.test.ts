import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DevService } from '../src/server.ts';
import { registerAll } from '../src/routes/index.ts';
import { createAccount, verifyCredentials } from '../src/routes/accounts.ts';
import { preferencesState } from '../src/routes/userMe.ts';
import { loadDataFolder, saveDataFolder } from '../src/dataFolder.ts';

function service(): DevService {
  const svc = new DevService();
  registerAll(svc);
  return svc;
}

test('accounts, workspaces and preferences survive a restart; sessions and passwords do not leak', () => {
  const dir = mkdtempSync(join(tmpdir(), 'qv-devservice-'));
  try {
    const first = service();
    const user = createAccount(first, { name: 'Kim', email: 'kim@example.test', password: 'pw-kim-secret' });
    const ws = first.addWorkspace(user.id, 'Plans');
    preferencesState(first)[user.id] = { mode: 'dark' };
    first.createSession(user.id);
    saveDataFolder(first, dir);

    const file = join(dir, 'devservice.json');
    assert.equal(statSync(file).mode & 0o777, 0o600);
    const text = readFileSync(file, 'utf8');
    assert.ok(!text.includes('pw-kim-secret'));

    const second = service();
    assert.equal(loadDataFolder(second, dir), true);
    assert.equal(verifyCredentials(second, 'kim@example.test', 'pw-kim-secret')?.id, user.id);
    assert.deepEqual([...second.workspaces.get(ws.id)!.members], [user.id]);
    assert.deepEqual(preferencesState(second)[user.id], { mode: 'dark' });
    assert.equal(second.sessions.size, 0);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('an empty data folder loads nothing', () => {
  const dir = mkdtempSync(join(tmpdir(), 'qv-devservice-'));
  try {
    assert.equal(loadDataFolder(service(), dir), false);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// `node src/main.ts --data DIR` as `make run` starts it.
async function startMain(dir: string) {
  const { spawn } = await import('node:child_process');
  const child = spawn(process.execPath, [join(import.meta.dirname, '..', 'src', 'main.ts'), '--port', '0', '--data', dir], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const url = await new Promise<string>((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    child.on('exit', (code) => reject(new Error(`devservice exited ${code}`)));
  });
  const stop = () =>
    new Promise<number | null>((resolve) => {
      child.on('exit', (code) => resolve(code));
      child.kill('SIGTERM');
    });
  return { url, stop };
}

async function signInDemo(url: string) {
  const res = await fetch(`${url}/api/auth/sign-in/email`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email: 'demo@quorvane.test', password: 'quorvane-demo' }),
  });
  assert.equal(res.status, 200);
  const { token, user } = await res.json();
  const workspaces = await (await fetch(`${url}/api/workspaces`, { headers: { authorization: `Bearer ${token}` } })).json();
  return { token, userId: user.id as string, workspaces: workspaces as { name: string }[] };
}

test('the demo service seeds its account once and keeps its data folder across restarts', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'qv-devservice-'));
  try {
    const first = await startMain(dir);
    assert.match(first.url, /^http:\/\/localhost:[0-9]+$/);
    const before = await signInDemo(first.url);
    assert.deepEqual(before.workspaces.map((w) => w.name), ['Demo workspace']);
    await fetch(`${first.url}/api/user/preferences`, {
      method: 'PATCH',
      headers: { authorization: `Bearer ${before.token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ mode: 'dark' }),
    });
    assert.equal(await first.stop(), 0);

    const second = await startMain(dir);
    try {
      const again = await signInDemo(second.url);
      assert.equal(again.userId, before.userId);
      assert.deepEqual(again.workspaces.map((w) => w.name), ['Demo workspace']);
      const me = await (await fetch(`${second.url}/api/user/me`, { headers: { authorization: `Bearer ${again.token}` } })).json();
      assert.deepEqual(me.preferences, { mode: 'dark' });
      const stale = await fetch(`${second.url}/api/user/me`, { headers: { authorization: `Bearer ${before.token}` } });
      assert.equal(stale.status, 401);
    } finally {
      await second.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
