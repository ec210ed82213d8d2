import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { appendFileSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DevService } from '../src/server.ts';
import { registerAll } from '../src/routes/index.ts';
import { relayOf } from '../src/relay/relay.ts';
import { blobStoreOf } from '../src/routes/blobs.ts';
import { loadSyncData, saveSyncData } from '../src/relay/sync-data.ts';
import { keepDataIn } from '../src/keep-data.ts';

function service(): DevService {
  const svc = new DevService();
  registerAll(svc);
  return svc;
}

test('stored frames and blobs survive a restart through the data folder', () => {
  const dir = mkdtempSync(join(tmpdir(), 'qv-sync-data-'));
  try {
    const first = service();
    relayOf(first).store.append('ws1', '\0meta:ws1', 3, new Uint8Array([1, 2]));
    relayOf(first).store.append('ws1', '\0meta:ws1', 2, new Uint8Array([3]));
    const bytes = Buffer.from('cipher');
    const hash = createHash('sha256').update(bytes).digest('hex');
    blobStoreOf(first).put('ws1', 'f1', bytes, hash);
    blobStoreOf(first).record('ws1', 'f1', hash);
    saveSyncData(first, dir);
    assert.equal(statSync(join(dir, 'sync', 'sync.json')).mode & 0o777, 0o600);
    assert.deepEqual(readdirSync(join(dir, 'sync')).sort(), [hash, 'blobs.json', 'sync.json'].sort());

    const second = service();
    assert.equal(loadSyncData(second, dir), true);
    const frames = relayOf(second).store.since('ws1', '\0meta:ws1', 0);
    assert.deepEqual(frames.map((f) => [f.seq, f.kind, [...f.ciphertext]]), [[1, 3, [1, 2]], [2, 2, [3]]]);
    assert.equal(relayOf(second).store.append('ws1', '\0meta:ws1', 2, new Uint8Array([4])).seq, 3);
    assert.ok(blobStoreOf(second).current('ws1', 'f1')?.bytes.equals(bytes));
    assert.equal(loadSyncData(service(), join(dir, 'missing')), false);

    blobStoreOf(second).delete('ws1', 'f1');
    saveSyncData(second, dir);
    assert.deepEqual(readdirSync(join(dir, 'sync')).sort(), ['blobs.json', 'sync.json']);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a kept service acknowledges a frame once its journal has it, without rewriting the stored streams', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'qv-sync-data-'));
  try {
    const first = service();
    const kept = keepDataIn(first, dir);
    const store = relayOf(first).store;
    const index = readFileSync(join(dir, 'sync', 'sync.json'), 'utf8');
    const stored: number[] = [];
    for (const fill of [1, 2, 3]) store.append('ws1', 'w', 2, new Uint8Array([fill]), (f) => stored.push(f.seq));
    // Taken, numbered, but not yet stored: neither replayed nor counted in the head.
    assert.deepEqual([stored, store.head('ws1', 'w'), store.since('ws1', 'w', 0).length], [[], 0, 0]);
    await waitFor(() => stored.length === 3);
    assert.deepEqual([stored, store.head('ws1', 'w')], [[1, 2, 3], 3]);
    kept.save();
    assert.equal(readFileSync(join(dir, 'sync', 'sync.json'), 'utf8'), index);
    store.delete('ws1', 'gone');
    store.append('ws1', 'gone', 2, new Uint8Array([9]));
    store.delete('ws1', 'gone');
    // A write cut short by the crash leaves half a line behind.
    const journal = readdirSync(join(dir, 'sync')).find((n) => n.endsWith('.log'))!;
    store.append('ws1', 'w', 2, new Uint8Array([4]), () => stored.push(4));
    await waitFor(() => stored.length === 4);
    kept.abandon();
    appendFileSync(join(dir, 'sync', journal), '{"workspaceId":"ws1","wire":"w","seq":5,"ki');

    const second = service();
    const again = keepDataIn(second, dir);
    const frames = relayOf(second).store.since('ws1', 'w', 0);
    assert.deepEqual(frames.map((f) => [f.seq, [...f.ciphertext]]), [[1, [1]], [2, [2]], [3, [3]], [4, [4]]]);
    assert.equal(relayOf(second).store.head('ws1', 'gone'), 0);
    again.stop();
    // Folded into the index at the stop: no journal is left.
    assert.deepEqual(readdirSync(join(dir, 'sync')).filter((n) => n.endsWith('.log')), []);
    const third = service();
    assert.equal(loadSyncData(third, dir), true);
    assert.equal(relayOf(third).store.head('ws1', 'w'), 4);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

async function waitFor(condition: () => boolean): Promise<void> {
  for (let i = 0; i < 2000 && !condition(); i++) await new Promise((resolve) => setTimeout(resolve, 5));
  assert.ok(condition(), 'timed out');
}
