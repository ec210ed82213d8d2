// The operator flag on accounts and the relay hook that damages DELIVERs:
// what the client's operator pages are tested against.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DevService } from '../src/server.ts';
import { registerAll } from '../src/routes/index.ts';
import { createAccount, setSuperAdmin } from '../src/routes/accounts.ts';
import { loadDataFolder, saveDataFolder } from '../src/dataFolder.ts';
import { relayOf } from '../src/relay/relay.ts';
import { corruptedDeliver } from '../src/relay/faults.ts';
import { bytesOf, connect, submit, subscribe, world, type World } from './relay-helpers.ts';

describe('the operator flag', () => {
  test('/api/user/me tells operators from everyone else', async () => {
    const w = await world();
    try {
      const ada = createAccount(w.svc, { email: 'op@example.test', password: 'operator-pw' });
      const bo = createAccount(w.svc, { email: 'bo@example.test', password: 'member-pw' });
      setSuperAdmin(w.svc, 'OP@example.test');
      const me = async (userId: string) => {
        const res = await fetch(`${w.svc.url}/api/user/me`, { headers: { authorization: `Bearer ${w.svc.createSession(userId)}` } });
        return (await res.json()).superAdmin;
      };
      assert.deepEqual([await me(ada.id), await me(bo.id)], [true, false]);
      setSuperAdmin(w.svc, 'op@example.test', false);
      assert.equal(await me(ada.id), false);
      assert.throws(() => setSuperAdmin(w.svc, 'nobody@example.test'), /No account nobody@example.test/);
    } finally {
      await w.close();
    }
  });

  test('a data folder keeps the flag, and a folder edited by hand sets it', () => {
    const dir = mkdtempSync(join(tmpdir(), 'qv-operator-'));
    const fresh = () => {
      const svc = new DevService();
      registerAll(svc);
      return svc;
    };
    try {
      const first = fresh();
      const op = createAccount(first, { email: 'op@example.test', password: 'operator-pw' });
      const member = createAccount(first, { email: 'm@example.test', password: 'member-pw' });
      setSuperAdmin(first, op.email);
      saveDataFolder(first, dir);
      const second = fresh();
      loadDataFolder(second, dir);
      assert.equal(second.users.get(op.id)?.superAdmin, true);
      assert.equal(second.users.get(member.id)?.superAdmin, undefined);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('the relay hook that corrupts DELIVERs', () => {
  let w: World;
  before(async () => {
    w = await world();
  });
  after(() => w.close());

  test('flips the lowest bit of the last ciphertext byte and nothing else', () => {
    const message = new Uint8Array([9, 1, 97, 2, 1, 3, 0xf0, 0x0f, 0xaa]);
    assert.deepEqual([...corruptedDeliver(message)], [9, 1, 97, 2, 1, 3, 0xf0, 0x0f, 0xab]);
    assert.equal(message[8], 0xaa, 'the stored bytes stay whole');
  });

  test('applies to every connection opened while it stands, replayed and relayed live, and stores frames whole', async () => {
    const relay = relayOf(w.svc);
    const frame = bytesOf(40, 7);
    const seed = await connect(w.url());
    seed.send(submit('doc', 2, frame));
    await seed.next((m) => m.type === 14);

    relay.faultEveryConnection(w.workspaceId, { corruptDelivers: true });
    const [a, b] = [await connect(w.url()), await connect(w.url())];
    for (const peer of [a, b]) {
      const { delivered } = await subscribe(peer, 'doc');
      assert.deepEqual([...delivered[0].ciphertext], [...frame.slice(0, 39), 6], 'the replay is damaged');
    }
    seed.send(submit('doc', 2, frame));
    const live = await b.next((m) => m.type === 9);
    assert.equal(live.ciphertext[39], 6, 'the live relay is damaged');

    relay.faultEveryConnection(w.workspaceId, null);
    const healthy = await connect(w.url());
    const { delivered } = await subscribe(healthy, 'doc');
    assert.deepEqual(delivered.map((m) => [...m.ciphertext]), [[...frame], [...frame]]);
    for (const peer of [seed, a, b, healthy]) peer.ws.close();
  });
});
