import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { relayOf } from '../src/relay/relay.ts';
import { bytesOf, connect, sub, submit, subscribe, world, type World } from './relay-helpers.ts';

describe('relay fault hooks', () => {
  let w: World;
  before(async () => {
    w = await world();
    const seed = await connect(w.url());
    for (let i = 1; i <= 4; i++) seed.send(submit('doc', 2, bytesOf(1, i)));
    await seed.take(4);
    seed.ws.close();
  });
  after(() => w.close());

  async function faulty(faults: object) {
    relayOf(w.svc).faultNextConnection(w.workspaceId, faults);
    const opened = relayOf(w.svc).nextConnection();
    const peer = await connect(w.url());
    return { peer, conn: await opened };
  }

  test('drops the socket after N messages', async () => {
    const { peer } = await faulty({ dropAfterMessages: 2 });
    peer.send(sub('doc'));
    const { code } = await peer.closed;
    assert.equal(code, 1006);
    assert.deepEqual(peer.inbox.map((m) => m.seq), [1, 2]);
  });

  test('duplicates DELIVERs', async () => {
    const { peer } = await faulty({ duplicateDelivers: true });
    const { delivered } = await subscribe(peer, 'doc', 2);
    assert.deepEqual(delivered.map((m) => m.seq), [3, 3, 4, 4]);
    peer.ws.close();
  });

  test('reorders DELIVERs in pairs, all before SYNCED', async () => {
    const { peer } = await faulty({ reorderDelivers: true });
    const { delivered } = await subscribe(peer, 'doc');
    assert.deepEqual(delivered.map((m) => m.seq), [2, 1, 4, 3]);
    peer.ws.close();
  });

  test('delays one message type behind the others', async () => {
    const { peer } = await faulty({ delayTypes: { 9: 30 } });
    peer.send(sub('doc', 3));
    const first = await peer.next();
    assert.deepEqual([first.type, first.seq], [13, 4]);
    assert.deepEqual([(await peer.next()).seq], [4]);
    peer.ws.close();
  });

  test('NACKs the next submission with a chosen reason and stores nothing', async () => {
    const { peer, conn } = await faulty({ nackNextSubmit: 4 });
    peer.send(submit('nack', 2, bytesOf(1)));
    peer.send(submit('nack', 2, bytesOf(1)));
    assert.deepEqual(await peer.take(2), [{ type: 12, wire: 'nack', reason: 4 }, { type: 14, wire: 'nack', seq: 1 }]);
    conn.faults.nackNextSubmit = 1;
    peer.send(submit('nack', 2, bytesOf(1)));
    assert.deepEqual(await peer.next(), { type: 12, wire: 'nack', reason: 1 });
    peer.ws.close();
  });

  test('holds back one wire\'s catch-up and edits until released, the others flowing meanwhile', async () => {
    const seed = await connect(w.url());
    seed.send(submit('held', 2, bytesOf(1)));
    seed.send(submit('other', 2, bytesOf(7)));
    await seed.take(2);
    const { peer, conn } = await faulty({ holdWires: new Set(['held']) });
    peer.send(sub('held'));
    peer.send(sub('other'));
    assert.deepEqual((await peer.take(2)).map((m) => [m.type, m.wire, m.seq]), [[9, 'other', 1], [13, 'other', 1]]);
    seed.send(submit('held', 2, bytesOf(2)));
    await seed.take(1);
    await new Promise((r) => setTimeout(r, 30));
    assert.deepEqual(peer.inbox, []);
    conn.outbox.releaseWires(['held']);
    assert.deepEqual((await peer.take(3)).map((m) => [m.type, m.wire, m.seq]), [[9, 'held', 1], [13, 'held', 1], [9, 'held', 2]]);
    seed.ws.close();
    peer.ws.close();
  });

  test('withholds SYNCED and ignores pings', async () => {
    const { peer } = await faulty({ withholdSynced: true, ignorePings: true });
    peer.send(sub('doc', 3));
    peer.ws.send('ping');
    assert.equal((await peer.next()).seq, 4);
    await new Promise((r) => setTimeout(r, 30));
    assert.deepEqual([peer.inbox, peer.texts], [[], []]);
    peer.ws.close();
  });

  test('holds SYNCED back until released, then sends it in order', async () => {
    const { peer, conn } = await faulty({ holdSynced: true });
    peer.send(sub('synced-held', 0));
    peer.send(submit('synced-held', 2, bytesOf(1)));
    assert.deepEqual(await peer.next(), { type: 14, wire: 'synced-held', seq: 1 });
    assert.equal(conn.outbox.heldSyncedCount, 1);
    conn.outbox.releaseSynced();
    assert.deepEqual(await peer.next(), { type: 13, wire: 'synced-held', seq: 0 });
    peer.send(sub('synced-held', 0));
    assert.deepEqual((await peer.take(2)).map((m) => [m.type, m.seq]), [[9, 1], [13, 1]]);
    peer.ws.close();
  });

  test('sends truncated or unknown bytes and closes with a chosen code', async () => {
    const { peer, conn } = await faulty({});
    conn.outbox.sendRaw(new Uint8Array([9, 2]));
    conn.outbox.sendRaw(new Uint8Array([99]));
    conn.outbox.sendText('ping');
    const [cut, unknown] = await peer.take(2);
    assert.deepEqual([cut.type, cut.error], [-1, 'Unexpected end of array']);
    assert.equal(unknown.type, 99);
    await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(peer.texts, ['ping']);
    conn.close(4405, 'sync disabled');
    assert.equal((await peer.closed).code, 4405);
  });
});
