// A stream filed under a locked scope reaches only the scope's members: the
// relay replays it, relays it live and takes writes for them alone; its blob
// and its history are answered as absent to everyone else.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { relayOf } from '../src/relay/relay.ts';
import { scopeStoreOf } from '../src/routes/scopes.ts';
import { bytesOf, connect, presence, sub, submit, subscribe, world, type Peer, type World } from './relay-helpers.ts';

const SCOPE = 'ab'.repeat(16);
const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const scoped = (n: number) => `s.${SCOPE}.${uuid(n)}`;

describe('relay delivery of locked scopes', () => {
  let w: World;
  let ownerId: string;
  let outsiderId: string;
  let outsiderToken: string;
  const lock = (members: string[], locked = true) => scopeStoreOf(w.svc).set(w.workspaceId, { scopeId: SCOPE, locked, members });
  const open: Peer[] = [];
  const peer = async (token = w.token) => {
    const p = await connect(w.url(token));
    open.push(p);
    return p;
  };
  /** Sends SUB for `wire`, then a SUB for a fresh open wire whose SYNCED marks that everything before it arrived. */
  const answersTo = async (p: Peer, wire: string, marker: string) => {
    p.send(sub(wire));
    p.send(sub(marker));
    const before = [];
    for (;;) {
      const m = await p.next();
      if (m.type === 13 && m.wire === marker) return before;
      before.push(m);
    }
  };

  before(async () => {
    w = await world();
    ownerId = [...w.svc.workspaces.get(w.workspaceId)!.members][0];
    const outsider = w.svc.addUser({ email: 'out@example.test' });
    w.svc.workspaces.get(w.workspaceId)!.members.add(outsider.id);
    outsiderId = outsider.id;
    outsiderToken = w.svc.createSession(outsider.id);
  });
  after(async () => {
    for (const p of open) p.ws.close();
    await w.close();
  });

  test('a SUB from outside the members is answered by nothing at all; a member gets the replay and SYNCED', async () => {
    const writer = await peer();
    writer.send(submit(scoped(1), 2, bytesOf(3, 5)));
    assert.equal((await writer.next()).type, 14);
    lock([ownerId]);

    const outsider = await peer(outsiderToken);
    assert.deepEqual(await answersTo(outsider, scoped(1), 'marker-1'), []);
    const member = await peer();
    const { delivered, synced } = await subscribe(member, scoped(1));
    assert.deepEqual([delivered.map((m) => [m.type, m.seq]), synced.seq], [[[9, 1]], 1]);
  });

  test('live frames skip a socket whose user was locked out after it subscribed', async () => {
    lock([ownerId, outsiderId]);
    const writer = await peer();
    const member = await peer();
    const outsider = await peer(outsiderToken);
    for (const p of [member, outsider]) await subscribe(p, scoped(2));
    lock([ownerId]);
    writer.send(submit(scoped(2), 2, bytesOf(2, 9)));
    assert.equal((await writer.next()).type, 14);
    assert.deepEqual((await member.next()).ciphertext, bytesOf(2, 9));
    assert.deepEqual(await answersTo(outsider, 'open-file', 'marker-2'), [{ type: 13, wire: 'open-file', seq: 0 }]);
  });

  test('a write from outside the members is refused with NACK 4 and stores nothing', async () => {
    lock([ownerId]);
    const outsider = await peer(outsiderToken);
    outsider.send(submit(scoped(3), 2, bytesOf(4)));
    outsider.send(submit('open-file-3', 2, bytesOf(4)));
    assert.deepEqual(await outsider.take(2), [{ type: 12, wire: scoped(3), reason: 4 }, { type: 14, wire: 'open-file-3', seq: 1 }]);
    assert.equal(relayOf(w.svc).store.head(w.workspaceId, scoped(3)), 0);
  });

  test('presence on a locked stream passes only between members', async () => {
    lock([ownerId, outsiderId]);
    const member = await peer();
    const outsider = await peer(outsiderToken);
    for (const p of [member, outsider]) await subscribe(p, scoped(4));
    lock([ownerId]);
    outsider.send(presence(scoped(4), bytesOf(2, 1)));
    member.send(presence(scoped(4), bytesOf(2, 2)));
    assert.deepEqual(await answersTo(member, 'open-file-4', 'marker-4a'), [{ type: 13, wire: 'open-file-4', seq: 0 }]);
    assert.deepEqual(await answersTo(outsider, 'open-file-4', 'marker-4b'), [{ type: 13, wire: 'open-file-4', seq: 0 }]);
  });

  test('the lock follows a relabelled file id, and lifting it delivers to everyone again', async () => {
    const plain = uuid(5);
    const writer = await peer();
    writer.send(submit(plain, 2, bytesOf(1)));
    assert.equal((await writer.next()).type, 14);
    scopeStoreOf(w.svc).relabel(w.workspaceId, [plain], SCOPE);
    lock([ownerId]);
    const outsider = await peer(outsiderToken);
    assert.deepEqual(await answersTo(outsider, plain, 'marker-5a'), []);
    lock([], false);
    const { synced } = await subscribe(outsider, plain);
    assert.equal(synced.seq, 1);
  });

  test('the meta document and unscoped files stay open to every member under any lock', async () => {
    lock([ownerId]);
    const outsider = await peer(outsiderToken);
    const { synced } = await subscribe(outsider, `\0meta:${w.workspaceId}`);
    assert.equal(synced.type, 13);
    assert.equal((await subscribe(outsider, uuid(6))).synced.seq, 0);
  });

  test('the blob and the history of a locked file are answered as absent outside the members', async () => {
    lock([], false);
    const fileId = scoped(8);
    const api = (path: string, token: string, method = 'GET', body?: object) =>
      fetch(`${w.svc.url}/api/workspaces/${w.workspaceId}${path}`, {
        method, headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' }, body: body && JSON.stringify(body),
      });
    const blob = bytesOf(10, 4);
    const { uploadUrl } = await (await api(`/upload-url?path=${fileId}`, w.token, 'POST')).json();
    const hash = createHash('sha256').update(blob).digest('hex');
    await fetch(uploadUrl, { method: 'PUT', body: Buffer.from(blob), headers: { 'x-qv-sha256': hash } });
    assert.equal((await api('/blobs/record', w.token, 'POST', { path: fileId, hash, sizeBytes: 10 })).status, 200);
    const writer = await peer();
    writer.send(submit(fileId, 2, bytesOf(1)));
    assert.equal((await writer.next()).type, 14);

    lock([ownerId]);
    const seen = async (token: string) => ({
      download: (await api(`/download-url?path=${fileId}`, token, 'POST')).status,
      history: (await (await api(`/history/${fileId}`, token)).json()).frames.length,
    });
    assert.deepEqual(await seen(w.token), { download: 200, history: 1 });
    assert.deepEqual(await seen(outsiderToken), { download: 404, history: 0 });

    // Nor may an outsider put a blob of their own under the locked file, or record the members' one.
    assert.equal((await api(`/upload-url?path=${fileId}`, outsiderToken, 'POST')).status, 403);
    assert.equal((await api('/blobs/record', outsiderToken, 'POST', { path: fileId, hash, sizeBytes: 10 })).status, 403);
    assert.equal((await api(`/upload-url?path=${fileId}`, w.token, 'POST')).status, 200);
  });

  test('an agent seat is a member by its seat id', async () => {
    const relay = relayOf(w.svc);
    relay.seatTokenCheck = (token) => (token.startsWith('seat-') ? { seatId: token.slice(5) } : null);
    try {
      lock(['in-seat']);
      const inside = await peer('seat-in-seat');
      const outside = await peer('seat-other-seat');
      assert.equal((await subscribe(inside, scoped(7))).synced.seq, 0);
      assert.deepEqual(await answersTo(outside, scoped(7), 'marker-7'), []);
    } finally {
      relay.seatTokenCheck = null;
    }
  });
});
