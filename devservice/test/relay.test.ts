import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocket } from 'ws';
import { relayOf } from '../src/relay/relay.ts';
import {
  awareness, bytesOf, chunk, connect, presence, sub, submit, subscribe, unsub, world, type World,
} from './relay-helpers.ts';

const PIECE = 921_088;
const meta = (ws: string) => `\0meta:${ws}`;

describe('relay connection and authorisation', () => {
  let w: World;
  before(async () => { w = await world(); });
  after(() => w.close());

  const refused = (url: string) => new Promise<number>((resolve) => {
    const ws = new WebSocket(url);
    ws.on('unexpected-response', (_req, res) => { resolve(res.statusCode ?? 0); ws.terminate(); });
    ws.on('open', () => { resolve(101); ws.close(); });
    ws.on('error', () => {});
  });

  test('refuses the upgrade for an unknown token, no token, or a workspace the user is not in', async () => {
    const other = w.svc.addUser({ email: 'bob@example.test' });
    const outsider = w.svc.createSession(other.id);
    assert.equal(await refused(w.url('nope')), 401);
    assert.equal(await refused(w.url('').replace('?token=', '')), 401);
    assert.equal(await refused(w.url(outsider)), 401);
    assert.equal(await refused(w.url(w.token, 'ws_missing')), 401);
  });

  test('accepts a token through the seat hook', async () => {
    const relay = relayOf(w.svc);
    relay.seatTokenCheck = (token, ws) => (token === 'seat-token' && ws === w.workspaceId ? { seatId: 'seat1' } : null);
    try {
      const peer = await connect(w.url('seat-token'));
      const { synced } = await subscribe(peer, meta(w.workspaceId));
      assert.equal(synced.seq, 0);
      assert.deepEqual(relay.connections(w.workspaceId).map((c) => c.principal), [{ type: 'seat', seatId: 'seat1' }]);
      peer.ws.close();
      await peer.closed;
    } finally {
      relay.seatTokenCheck = null;
    }
  });

  test('closes with 4405 when sync is off, and closes live sockets when it is turned off', async () => {
    const ws2 = w.svc.addWorkspace([...w.svc.workspaces.values()][0].ownerId, 'Off');
    ws2.syncEnabled = false;
    const peer = await connect(w.url(w.token, ws2.id));
    assert.equal((await peer.closed).code, 4405);

    const ws3 = w.svc.addWorkspace(ws2.ownerId, 'Later');
    const live = await connect(w.url(w.token, ws3.id));
    await subscribe(live, 'f');
    relayOf(w.svc).disableSync(ws3.id);
    assert.equal((await live.closed).code, 4405);
    assert.equal(ws3.syncEnabled, false);
  });
});

test('closing the service ends the relay sockets it holds', async () => {
  const w = await world();
  const peer = await connect(w.url());
  await w.close();
  assert.equal((await peer.closed).code, 1006);
});

describe('relay contract', () => {
  let w: World;
  before(async () => { w = await world(); });
  after(() => w.close());

  test('an empty stream answers SUB with only SYNCED 0, the meta wire id included', async () => {
    const peer = await connect(w.url());
    const { delivered, synced } = await subscribe(peer, meta(w.workspaceId));
    assert.deepEqual(delivered, []);
    assert.deepEqual(synced, { type: 13, wire: meta(w.workspaceId), seq: 0 });
    peer.ws.close();
  });

  test('ACKs submissions in order, replays above sinceSeq, then one SYNCED with the head', async () => {
    const a = await connect(w.url());
    for (let i = 1; i <= 3; i++) a.send(submit('doc', 2, bytesOf(4, i)));
    const acks = await a.take(3);
    assert.deepEqual(acks.map((m) => [m.type, m.wire, m.seq]), [[14, 'doc', 1], [14, 'doc', 2], [14, 'doc', 3]]);
    const { delivered, synced } = await subscribe(a, 'doc', 1);
    assert.deepEqual(delivered.map((m) => [m.type, m.kind, m.seq, m.ciphertext[0]]), [[9, 2, 2, 2], [9, 2, 3, 3]]);
    assert.equal(synced.seq, 3);
    const again = await subscribe(a, 'doc', 3);
    assert.deepEqual(again.delivered, []);
    assert.equal(again.synced.seq, 3);
    a.ws.close();
  });

  test('relays a stored update live to the other subscribers only, and not after FILE_UNSUB', async () => {
    const a = await connect(w.url());
    const b = await connect(w.url());
    const c = await connect(w.url());
    await subscribe(a, 'live');
    await subscribe(b, 'live');
    a.send(submit('live', 2, bytesOf(3, 7)));
    assert.equal((await a.next()).type, 14);
    const got = await b.next();
    assert.deepEqual([got.type, got.wire, got.kind, got.seq, [...got.ciphertext]], [9, 'live', 2, 1, [7, 7, 7]]);
    b.send(unsub('live'));
    b.send(sub('other'));
    await b.next((m) => m.type === 13);
    a.send(submit('live', 2, bytesOf(1)));
    await a.next();
    b.send(sub('other'));
    await b.next((m) => m.type === 13);
    assert.deepEqual(b.inbox, []);
    assert.deepEqual(a.inbox, []);
    assert.deepEqual(c.inbox, []);
    for (const p of [a, b, c]) p.ws.close();
  });

  test('stores a snapshot and relays it to the other subscribers, and refuses unsigned kinds with NACK 2', async () => {
    const a = await connect(w.url());
    const b = await connect(w.url());
    await subscribe(b, 'snap');
    await subscribe(a, 'snap');
    a.send(submit('snap', 3, bytesOf(5)));
    a.send(submit('snap', 0, bytesOf(5)));
    a.send(submit('snap', 1, bytesOf(5)));
    assert.deepEqual((await a.take(3)).map((m) => [m.type, m.seq ?? m.reason]), [[14, 1], [12, 2], [12, 2]]);
    assert.deepEqual([await b.next()].map((m) => [m.type, m.kind, m.seq]), [[9, 3, 1]]);
    const { delivered, synced } = await subscribe(b, 'snap');
    assert.deepEqual(delivered.map((m) => [m.kind, m.seq]), [[3, 1]]);
    assert.equal(synced.seq, 1);
    a.ws.close(); b.ws.close();
  });

  test('reassembles a CHUNK run, ACKs it once, and replays it as a CHUNK run with its seq', async () => {
    const a = await connect(w.url());
    const frame = new Uint8Array(PIECE + 10).map((_, i) => i % 256);
    a.send(chunk('big', 5, 2, 0, 2, frame.subarray(0, PIECE)));
    a.send(chunk('big', 5, 2, 1, 2, frame.subarray(PIECE)));
    assert.deepEqual(await a.next(), { type: 14, wire: 'big', seq: 1 });
    const b = await connect(w.url());
    const { delivered } = await subscribe(b, 'big');
    assert.deepEqual(delivered.map((m) => [m.type, m.kind, m.seq, m.index, m.total, m.payload.length]), [
      [15, 2, 1, 0, 2, PIECE], [15, 2, 1, 1, 2, 10],
    ]);
    assert.ok(Buffer.concat(delivered.map((m) => m.payload)).equals(frame));
    a.ws.close(); b.ws.close();
  });

  test('refuses an oversized CHUNK run once with NACK 0, stores nothing, and keeps answering in order', async () => {
    const a = await connect(w.url());
    const piece = bytesOf(PIECE);
    const total = 19; // 19 pieces pass 16 MiB at the last one
    for (let i = 0; i < total; i++) a.send(chunk('huge', 9, 2, i, total, piece));
    a.send(submit('huge', 2, bytesOf(1)));
    assert.deepEqual(await a.take(2, 10_000), [{ type: 12, wire: 'huge', reason: 0 }, { type: 14, wire: 'huge', seq: 1 }]);
    assert.equal(relayOf(w.svc).store.head(w.workspaceId, 'huge'), 1);
    a.ws.close();
  });

  test('answers a run that lost its start with one NACK 3, and accepts a resend of the same xferId', async () => {
    const a = await connect(w.url());
    a.send(chunk('lost', 4, 2, 1, 3, bytesOf(2)));
    a.send(chunk('lost', 4, 2, 2, 3, bytesOf(2)));
    assert.deepEqual(await a.next(), { type: 12, wire: 'lost', reason: 3 });
    for (let i = 0; i < 3; i++) a.send(chunk('lost', 4, 2, i, 3, bytesOf(2)));
    assert.deepEqual(await a.next(), { type: 14, wire: 'lost', seq: 1 });
    assert.deepEqual(a.inbox, []);
    a.ws.close();
  });

  test('survives a run whose total is absurdly large', async () => {
    const a = await connect(w.url());
    a.send(chunk('absurd', 11, 2, 0, Number.MAX_SAFE_INTEGER, bytesOf(1)));
    a.send(chunk('absurd', 11, 2, 5, Number.MAX_SAFE_INTEGER, bytesOf(1)));
    const { synced } = await subscribe(a, 'absurd');
    assert.equal(synced.seq, 0);
    a.ws.close();
  });

  test('outlives a CHUNK whose index lib0 would read as NaN, and still answers that socket', async () => {
    const a = await connect(w.url());
    a.send(chunk('nan', 9, 2, 0, 2, bytesOf(1)));
    const nanIndex = new Uint8Array([15, 3, ...new TextEncoder().encode('nan'), 9, 2, 0, ...new Array(148).fill(0x80), 0, 2, 1, 1]);
    a.send(nanIndex);
    a.send(chunk('nan', 9, 2, 1, 2, bytesOf(1)));
    assert.deepEqual(await a.next(), { type: 14, wire: 'nan', seq: 1 });
    const { delivered, synced } = await subscribe(a, 'nan');
    assert.deepEqual([delivered.map((m) => m.ciphertext.length), synced.seq], [[2], 1]);
    a.ws.close();
  });

  test('asks a subscriber for a snapshot past the threshold, once until one is stored', async () => {
    const relay = relayOf(w.svc);
    relay.snapshotThresholdBytes = 10;
    try {
      const a = await connect(w.url());
      await subscribe(a, 'grow');
      a.send(submit('grow', 2, bytesOf(6)));
      a.send(submit('grow', 2, bytesOf(6)));
      a.send(submit('grow', 2, bytesOf(6)));
      const msgs = await a.take(4);
      assert.deepEqual(msgs.map((m) => m.type), [14, 14, 11, 14]);
      assert.equal(msgs[2].wire, 'grow');
      a.send(submit('grow', 3, bytesOf(20)));
      a.send(submit('grow', 2, bytesOf(11)));
      assert.deepEqual((await a.take(3)).map((m) => m.type), [14, 14, 11]);
      a.ws.close();
    } finally {
      relay.snapshotThresholdBytes = 8 * 1024 * 1024;
    }
  });

  test('forwards AWARENESS across the workspace and per-file presence to that wire only', async () => {
    const a = await connect(w.url());
    const b = await connect(w.url());
    const c = await connect(w.url());
    await subscribe(b, 'p');
    await subscribe(c, 'q');
    a.send(awareness(bytesOf(2, 9)));
    a.send(presence('p', bytesOf(3, 8)));
    const [b1, b2] = await b.take(2);
    assert.deepEqual([b1.type, [...b1.update]], [1, [9, 9]]);
    assert.deepEqual([b2.type, b2.wire, [...b2.ciphertext]], [10, 'p', [8, 8, 8]]);
    assert.equal((await c.next()).type, 1);
    c.send(sub('q'));
    await c.next((m) => m.type === 13);
    assert.deepEqual(c.inbox, []);
    assert.deepEqual(a.inbox, []);
    for (const p of [a, b, c]) p.ws.close();
  });

  test('answers the text "ping" with "pong" and drops undecodable messages without closing', async () => {
    const a = await connect(w.url());
    a.ws.send('ping');
    a.ws.send('hello');
    a.send(new Uint8Array([9, 2, 0x66]));
    a.send(new Uint8Array([7, 1, 0x66, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f]));
    a.send(new Uint8Array([99, 1, 2]));
    const { synced } = await subscribe(a, 'after-garbage');
    assert.equal(synced.seq, 0);
    assert.deepEqual(a.texts, ['pong']);
    a.ws.close();
  });
});
