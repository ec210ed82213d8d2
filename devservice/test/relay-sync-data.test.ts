import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DevService } from '../src/server.ts';
import { registerAll } from '../src/routes/index.ts';
import { relayOf } from '../src/relay/relay.ts';
import { blobStoreOf } from '../src/routes/blobs.ts';
import { loadSyncData, saveSyncData, syncDataVersion } from '../src/relay/sync-data.ts';

function service(): DevService {
  const svc = new DevService();
  registerAll(svc);
  return svc;
}

test('stored frames and blobs survive a restart through the data folder', () => {
  const dir = mkdtempSync(join(tmpdir(), 'qv-sync-data-'));
  try {
    const first = service();
    const before = syncDataVersion(first);
    relayOf(first).store.append('ws1', '\0meta:ws1', 3, new Uint8Array([1, 2]));
    relayOf(first).store.append('ws1', '\0meta:ws1', 2, new Uint8Array([3]));
    const bytes = Buffer.from('cipher');
    const hash = createHash('sha256').update(bytes).digest('hex');
    blobStoreOf(first).put('ws1', 'f1', bytes, hash);
    blobStoreOf(first).record('ws1', 'f1', hash);
    assert.notEqual(syncDataVersion(first), before);
    saveSyncData(first, dir);
    assert.equal(statSync(join(dir, 'sync', 'sync.json')).mode & 0o777, 0o600);
    assert.deepEqual(readdirSync(join(dir, 'sync')).sort(), [hash, 'sync.json'].sort());

    const second = service();
    assert.equal(loadSyncData(second, dir), true);
    const frames = relayOf(second).store.since('ws1', '\0meta:ws1', 0);
    assert.deepEqual(frames.map((f) => [f.seq, f.kind, [...f.ciphertext]]), [[1, 3, [1, 2]], [2, 2, [3]]]);
    assert.equal(relayOf(second).store.append('ws1', '\0meta:ws1', 2, new Uint8Array([4])).seq, 3);
    assert.ok(blobStoreOf(second).current('ws1', 'f1')?.bytes.equals(bytes));
    assert.equal(loadSyncData(service(), join(dir, 'missing')), false);

    blobStoreOf(second).delete('ws1', 'f1');
    saveSyncData(second, dir);
    assert.deepEqual(readdirSync(join(dir, 'sync')), ['sync.json']);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
