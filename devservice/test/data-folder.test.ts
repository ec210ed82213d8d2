import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DevService } from '../src/server.ts';
import { registerAll } from '../src/routes/index.ts';
import { createAccount, verifyCredentials } from '../src/routes/accounts.ts';
import { preferencesState } from '../src/routes/userMe.ts';
import { loadDataFolder, saveDataFolder } from '../src/dataFolder.ts';
import { exportKeys, keysState } from '../src/routes/keys.ts';
import { relayOf } from '../src/relay/relay.ts';
import { blobStoreOf } from '../src/routes/blobs.ts';
import { loadSyncData, saveSyncData } from '../src/relay/sync-data.ts';
import { createHash } from 'node:crypto';
import { bytesOf, connect, submit, subscribe } from './relay-helpers.ts';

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
  const end = (signal: NodeJS.Signals) =>
    new Promise<number | null>((resolve) => {
      child.on('exit', (code) => resolve(code));
      child.kill(signal);
    });
  return { url, stop: () => end('SIGTERM'), kill: () => end('SIGKILL') };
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
  return { token, userId: user.id as string, workspaces: workspaces as { id: string; name: string }[] };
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

test('the key area survives a restart; a folder written without one loads with none', () => {
  const dir = mkdtempSync(join(tmpdir(), 'qv-devservice-'));
  try {
    const first = service();
    const user = createAccount(first, { name: 'Kim', email: 'kim@example.test', password: 'pw-kim-secret' });
    const ws = first.addWorkspace(user.id, 'Plans');
    const keys = keysState(first);
    keys.identities.set(user.id, {
      boxPublicKey: 'b'.repeat(43) + '=', signPublicKey: 's'.repeat(43) + '=', wrappedSecret: 'w', kdfSalt: 'k', recoveryWrappedSecret: null,
    });
    keys.grants.set(ws.id, new Map([[user.id, 'sealed-grant']]));
    keys.minted.add(ws.id);
    keys.autoGrant.set(ws.id, false);
    keys.everMembers.set(ws.id, new Set([user.id]));
    saveDataFolder(first, dir);

    const second = service();
    loadDataFolder(second, dir);
    assert.deepEqual(exportKeys(second), exportKeys(first));

    // An older folder: the same file without the key area.
    const file = join(dir, 'devservice.json');
    const old = JSON.parse(readFileSync(file, 'utf8'));
    delete old.keys;
    writeFileSync(file, JSON.stringify(old));
    const third = service();
    assert.equal(loadDataFolder(third, dir), true);
    assert.equal(keysState(third).identities.size, 0);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the demo service keeps identities, relay frames and blobs across restarts', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'qv-devservice-'));
  try {
    // A previous run's frames and blob, as the service saves them.
    const earlier = service();
    relayOf(earlier).store.append('ws1', '\0meta:ws1', 3, new Uint8Array([1, 2, 3]));
    const bytes = Buffer.from('sealed blob');
    const hash = createHash('sha256').update(bytes).digest('hex');
    blobStoreOf(earlier).put('ws1', 'f1', bytes, hash);
    blobStoreOf(earlier).record('ws1', 'f1', hash);
    saveSyncData(earlier, dir);

    const first = await startMain(dir);
    const demo = await signInDemo(first.url);
    const envelope = {
      boxPublicKey: Buffer.alloc(32, 1).toString('base64'),
      signPublicKey: Buffer.alloc(32, 2).toString('base64'),
      wrappedSecret: 'wrapped',
      kdfSalt: 'salt',
      recoveryWrappedSecret: null,
      expectedBoxPublicKey: null,
    };
    const set = await fetch(`${first.url}/api/keys/identity`, {
      method: 'POST',
      headers: { authorization: `Bearer ${demo.token}`, 'content-type': 'application/json' },
      body: JSON.stringify(envelope),
    });
    assert.equal(set.status, 200);
    assert.equal(await first.stop(), 0);

    const second = await startMain(dir);
    try {
      const again = await signInDemo(second.url);
      const mine = await (await fetch(`${second.url}/api/keys/identity/mine`, { headers: { authorization: `Bearer ${again.token}` } })).json();
      assert.equal(mine.identity?.boxPublicKey, envelope.boxPublicKey);
      assert.equal(mine.identity?.wrappedSecret, 'wrapped');
    } finally {
      await second.stop();
    }

    // Both runs loaded the frames and blob before saving, so nothing was lost.
    const after = service();
    assert.equal(loadSyncData(after, dir), true);
    assert.deepEqual(relayOf(after).store.since('ws1', '\0meta:ws1', 0).map((f) => [f.seq, f.kind, [...f.ciphertext]]), [[1, 3, [1, 2, 3]]]);
    assert.ok(blobStoreOf(after).current('ws1', 'f1')?.bytes.equals(bytes));

    // A fresh folder gets the sync store written by the service itself.
    const fresh = join(dir, 'fresh');
    const run = await startMain(fresh);
    assert.equal(await run.stop(), 0);
    assert.equal(statSync(join(fresh, 'sync', 'sync.json')).mode & 0o777, 0o600);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a frame the relay acknowledged is in the data folder even when the service is killed right after', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'qv-devservice-'));
  const socketUrl = (url: string, token: string, workspaceId: string) =>
    `${url.replace(/^http/, 'ws')}/sync/${workspaceId}?token=${encodeURIComponent(token)}`;
  try {
    const first = await startMain(dir);
    const demo = await signInDemo(first.url);
    const workspaceId = demo.workspaces[0].id;
    const writer = await connect(socketUrl(first.url, demo.token, workspaceId));
    for (let i = 1; i <= 5; i++) writer.send(submit('kept', 2, bytesOf(40, i)));
    const acks = await writer.take(5);
    assert.deepEqual(acks.map((m) => [m.type, m.seq]), [[14, 1], [14, 2], [14, 3], [14, 4], [14, 5]]);
    await first.kill();

    const second = await startMain(dir);
    try {
      const again = await signInDemo(second.url);
      const reader = await connect(socketUrl(second.url, again.token, workspaceId));
      const { delivered, synced } = await subscribe(reader, 'kept');
      assert.deepEqual(delivered.map((m) => [m.seq, m.ciphertext[0]]), [[1, 1], [2, 2], [3, 3], [4, 4], [5, 5]]);
      assert.equal(synced.seq, 5);
      reader.ws.close();
    } finally {
      await second.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
