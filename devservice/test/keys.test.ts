import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { startDevService } from '../src/app.ts';
import type { DevService } from '../src/server.ts';
import { exportKeys, importKeys, setLegacyOrgKey } from '../src/routes/keys.ts';

const key32 = () => randomBytes(32).toString('base64');

async function call(svc: DevService, token: string | null, method: string, path: string, body?: unknown) {
  const headers: Record<string, string> = {};
  if (token) headers.authorization = `Bearer ${token}`;
  if (body !== undefined) headers['content-type'] = 'application/json';
  const res = await fetch(`${svc.url}${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: res.status, json: (await res.json()) as any };
}

function envelope(box = key32(), sign = key32()) {
  return { boxPublicKey: box, signPublicKey: sign, wrappedSecret: 'd3JhcHBlZA==', kdfSalt: `i1:${randomBytes(16).toString('base64')}`, recoveryWrappedSecret: 'cmVjb3Zlcnk=' };
}

describe('keys routes', () => {
  let svc: DevService;
  before(async () => {
    svc = await startDevService();
  });
  after(async () => {
    await svc.close();
  });

  function person(email: string) {
    const user = svc.addUser({ email });
    return { user, token: svc.createSession(user.id) };
  }

  test('identity: compare-and-swap on the current box key', async () => {
    const { token } = person('id@example.com');
    assert.deepEqual((await call(svc, token, 'GET', '/api/keys/identity/mine')).json, { identity: null });
    assert.equal((await call(svc, null, 'GET', '/api/keys/identity/mine')).status, 401);

    const first = envelope();
    assert.equal((await call(svc, token, 'POST', '/api/keys/identity', { ...first, expectedBoxPublicKey: null })).status, 200);
    const mine = (await call(svc, token, 'GET', '/api/keys/identity/mine')).json.identity;
    assert.deepEqual(mine, first);

    // A writer that believes there is no identity, or believes in another one, loses.
    const second = envelope();
    for (const expected of [null, key32()]) {
      const refused = await call(svc, token, 'POST', '/api/keys/identity', { ...second, expectedBoxPublicKey: expected });
      assert.equal(refused.status, 409);
      assert.equal(typeof refused.json.error, 'string');
    }
    assert.deepEqual((await call(svc, token, 'GET', '/api/keys/identity/mine')).json.identity, first);

    const rewrap = { ...first, wrappedSecret: 'bmV3', recoveryWrappedSecret: null };
    assert.equal((await call(svc, token, 'POST', '/api/keys/identity', { ...rewrap, expectedBoxPublicKey: first.boxPublicKey })).status, 200);
    assert.equal((await call(svc, token, 'GET', '/api/keys/identity/mine')).json.identity.recoveryWrappedSecret, null);
  });

  test('identity: malformed setups are refused', async () => {
    const { token } = person('bad@example.com');
    const cases: [string, Record<string, unknown>][] = [
      ['short box key', { boxPublicKey: 'AAAA' }],
      ['missing sign key', { signPublicKey: undefined }],
      ['empty wrapped secret', { wrappedSecret: '' }],
      ['numeric salt', { kdfSalt: 5 }],
      ['expected not text', { expectedBoxPublicKey: 7 }],
    ];
    for (const [name, change] of cases) {
      const res = await call(svc, token, 'POST', '/api/keys/identity', { ...envelope(), expectedBoxPublicKey: null, ...change });
      assert.equal(res.status, 400, name);
    }
    assert.deepEqual((await call(svc, token, 'GET', '/api/keys/identity/mine')).json, { identity: null });
  });

  test('grants: mint once, members only, roster with former members', async () => {
    const owner = person('owner@example.com');
    const member = person('member@example.com');
    const stranger = person('stranger@example.com');
    const ws = svc.addWorkspace(owner.user.id, 'W');
    ws.members.add(member.user.id);
    const ownerKeys = envelope();
    await call(svc, owner.token, 'POST', '/api/keys/identity', { ...ownerKeys, expectedBoxPublicKey: null });

    assert.deepEqual((await call(svc, owner.token, 'GET', `/api/workspaces/${ws.id}/key/mine`)).json, { grant: null, keyExists: false });
    assert.equal((await call(svc, stranger.token, 'GET', `/api/workspaces/${ws.id}/key/mine`)).status, 404);

    // Two clients race to mint: exactly one wins.
    const [a, b] = await Promise.all([
      call(svc, owner.token, 'POST', `/api/workspaces/${ws.id}/keygrants`, { grants: [{ userId: owner.user.id, wrappedKey: 'A' }], mint: true }),
      call(svc, member.token, 'POST', `/api/workspaces/${ws.id}/keygrants`, { grants: [{ userId: member.user.id, wrappedKey: 'B' }], mint: true }),
    ]);
    assert.deepEqual([a.status, b.status].sort(), [200, 409]);
    const winner = a.status === 200 ? owner : member;
    const loser = a.status === 200 ? member : owner;
    assert.equal((await call(svc, winner.token, 'GET', `/api/workspaces/${ws.id}/key/mine`)).json.keyExists, true);
    assert.deepEqual((await call(svc, loser.token, 'GET', `/api/workspaces/${ws.id}/key/mine`)).json, { grant: null, keyExists: true });

    const put = await call(svc, winner.token, 'POST', `/api/workspaces/${ws.id}/keygrants`, {
      grants: [{ userId: loser.user.id, wrappedKey: 'L' }, { userId: stranger.user.id, wrappedKey: 'S' }],
    });
    assert.deepEqual(put.json, { stored: 1 });
    assert.equal((await call(svc, loser.token, 'GET', `/api/workspaces/${ws.id}/key/mine`)).json.grant, 'L');
    assert.equal((await call(svc, stranger.token, 'POST', `/api/workspaces/${ws.id}/keygrants`, { grants: [] })).status, 404);
    assert.equal((await call(svc, owner.token, 'POST', `/api/workspaces/${ws.id}/keygrants`, { grants: 'x' })).status, 400);

    ws.members.delete(member.user.id);
    const roster = (await call(svc, owner.token, 'GET', `/api/workspaces/${ws.id}/keys`)).json;
    assert.equal(roster.autoGrant, true);
    const byId = new Map(roster.participants.map((p: any) => [p.userId, p]));
    assert.deepEqual(byId.get(owner.user.id), {
      userId: owner.user.id, name: 'owner', boxPublicKey: ownerKeys.boxPublicKey, signPublicKey: ownerKeys.signPublicKey,
      hasGrant: winner === owner, via: 'member',
    });
    assert.deepEqual(byId.get(member.user.id), { userId: member.user.id, name: 'member', hasGrant: true, via: 'former' });
    assert.equal(byId.has(stranger.user.id), false);
  });

  test('policy and revoke are for the owner; a new identity drops old grants', async () => {
    const owner = person('o2@example.com');
    const member = person('m2@example.com');
    const ws = svc.addWorkspace(owner.user.id, 'W2');
    ws.members.add(member.user.id);
    const memberKeys = envelope();
    await call(svc, member.token, 'POST', '/api/keys/identity', { ...memberKeys, expectedBoxPublicKey: null });
    await call(svc, owner.token, 'POST', `/api/workspaces/${ws.id}/keygrants`, {
      grants: [{ userId: owner.user.id, wrappedKey: 'O' }, { userId: member.user.id, wrappedKey: 'M' }], mint: true,
    });

    assert.equal((await call(svc, member.token, 'POST', `/api/workspaces/${ws.id}/encryption-policy`, { autoGrant: false })).status, 403);
    assert.equal((await call(svc, owner.token, 'POST', `/api/workspaces/${ws.id}/encryption-policy`, { autoGrant: 'no' })).status, 400);
    assert.equal((await call(svc, owner.token, 'POST', `/api/workspaces/${ws.id}/encryption-policy`, { autoGrant: false })).status, 200);
    assert.equal((await call(svc, member.token, 'GET', `/api/workspaces/${ws.id}/keys`)).json.autoGrant, false);

    assert.equal((await call(svc, member.token, 'POST', `/api/workspaces/${ws.id}/keygrants/revoke`, { userId: owner.user.id })).status, 403);
    assert.equal((await call(svc, owner.token, 'GET', `/api/workspaces/${ws.id}/key/mine`)).json.grant, 'O');

    // Re-keying: the old grant is sealed to a box key that no longer exists.
    await call(svc, member.token, 'POST', '/api/keys/identity', { ...envelope(), expectedBoxPublicKey: memberKeys.boxPublicKey });
    assert.equal((await call(svc, member.token, 'GET', `/api/workspaces/${ws.id}/key/mine`)).json.grant, null);

    await call(svc, owner.token, 'POST', `/api/workspaces/${ws.id}/keygrants`, { grants: [{ userId: member.user.id, wrappedKey: 'M2' }] });
    assert.equal((await call(svc, owner.token, 'POST', `/api/workspaces/${ws.id}/keygrants/revoke`, { userId: member.user.id })).status, 200);
    assert.equal((await call(svc, member.token, 'GET', `/api/workspaces/${ws.id}/key/mine`)).json.grant, null);
  });

  test('invitee key and legacy org grant', async () => {
    const owner = person('o3@example.com');
    const withKeys = person('Keys@Example.com');
    person('nokeys@example.com');
    const ws = svc.addWorkspace(owner.user.id, 'W3');
    const keys = envelope();
    await call(svc, withKeys.token, 'POST', '/api/keys/identity', { ...keys, expectedBoxPublicKey: null });
    const q = (email: string) => `/api/workspaces/${ws.id}/invitee-key?email=${encodeURIComponent(email)}`;
    assert.deepEqual((await call(svc, owner.token, 'GET', q('keys@example.com'))).json, {
      found: true, userId: withKeys.user.id, boxPublicKey: keys.boxPublicKey, signPublicKey: keys.signPublicKey,
    });
    assert.deepEqual((await call(svc, owner.token, 'GET', q('nokeys@example.com'))).json, { found: false });
    assert.deepEqual((await call(svc, owner.token, 'GET', q('nobody@example.com'))).json, { found: false });
    assert.equal((await call(svc, withKeys.token, 'GET', q('nokeys@example.com'))).status, 404);

    assert.deepEqual((await call(svc, owner.token, 'GET', `/api/workspaces/${ws.id}/legacy-org-grant`)).json, { grant: null });
    setLegacyOrgKey(svc, ws.id, { orgId: 'org1', wrappedKey: 'WK', orgGrants: new Map([[owner.user.id, 'OG']]) });
    assert.deepEqual((await call(svc, owner.token, 'GET', `/api/workspaces/${ws.id}/key/mine`)).json, {
      grant: null, keyExists: true, wrappedKey: 'WK', orgId: 'org1',
    });
    assert.deepEqual((await call(svc, owner.token, 'GET', `/api/workspaces/${ws.id}/legacy-org-grant`)).json, { grant: 'OG' });
    const mint = await call(svc, owner.token, 'POST', `/api/workspaces/${ws.id}/keygrants`, { grants: [], mint: true });
    assert.equal(mint.status, 409);
  });

  test('the keys area survives an export and import through JSON', async () => {
    const owner = person('persist@example.com');
    const ws = svc.addWorkspace(owner.user.id, 'P');
    const keys = envelope();
    await call(svc, owner.token, 'POST', '/api/keys/identity', { ...keys, expectedBoxPublicKey: null });
    await call(svc, owner.token, 'POST', `/api/workspaces/${ws.id}/keygrants`, { grants: [{ userId: owner.user.id, wrappedKey: 'G' }], mint: true });
    await call(svc, owner.token, 'POST', `/api/workspaces/${ws.id}/encryption-policy`, { autoGrant: false });

    const copy = await startDevService();
    try {
      copy.addUser(owner.user);
      const copied = copy.addWorkspace(owner.user.id, 'P', ws.id);
      importKeys(copy, JSON.parse(JSON.stringify(exportKeys(svc))));
      const token = copy.createSession(owner.user.id);
      assert.deepEqual((await call(copy, token, 'GET', '/api/keys/identity/mine')).json.identity, keys);
      assert.deepEqual((await call(copy, token, 'GET', `/api/workspaces/${copied.id}/key/mine`)).json, { grant: 'G', keyExists: true });
      assert.equal((await call(copy, token, 'GET', `/api/workspaces/${copied.id}/keys`)).json.autoGrant, false);
    } finally {
      await copy.close();
    }
  });
});
