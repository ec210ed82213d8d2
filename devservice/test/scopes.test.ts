import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { scopeStoreOf } from '../src/routes/scopes.ts';
import { world, type World } from './relay-helpers.ts';

const SCOPE = 'ab'.repeat(16);
const OTHER = 'cd'.repeat(16);
const SCOPED = `s.${SCOPE}.12345678-1234-1234-1234-123456789abc`;

describe('scope locks and relabelling', () => {
  let w: World;
  let memberId: string;
  let memberToken: string;
  const call = (path: string, method = 'GET', body?: unknown, token = w.token) =>
    fetch(`${w.svc.url}/api/workspaces/${w.workspaceId}${path}`, {
      method, headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });

  before(async () => {
    w = await world();
    const member = w.svc.addUser({ email: 'bo@example.test' });
    w.svc.workspaces.get(w.workspaceId)!.members.add(member.id);
    memberId = member.id;
    memberToken = w.svc.createSession(member.id);
  });
  after(() => w.close());

  test('an empty list first; the owner locks a scope to members; everyone reads the list', async () => {
    assert.deepEqual(await (await call('/scopes')).json(), { scopes: [] });
    const ownerId = w.svc.workspaces.get(w.workspaceId)!.ownerId;
    const put = await call(`/scopes/${SCOPE}`, 'PUT', { locked: true, members: [ownerId, ownerId] });
    assert.equal(put.status, 200);
    assert.deepEqual(await (await call('/scopes', 'GET', undefined, memberToken)).json(), {
      scopes: [{ scopeId: SCOPE, locked: true, members: [ownerId] }],
    });
    await call(`/scopes/${SCOPE}`, 'PUT', { locked: false, members: [ownerId] });
    assert.deepEqual((await (await call('/scopes')).json()).scopes, [{ scopeId: SCOPE, locked: false, members: [] }]);
  });

  test('refusals: a non-owner, a bad scope id, a lock flag that is not boolean, a stranger as member, a non-member', async () => {
    const refused = async (res: Promise<Response>, status: number, error: string) => {
      const r = await res;
      assert.equal(r.status, status);
      assert.deepEqual(await r.json(), { error });
    };
    await refused(call(`/scopes/${SCOPE}`, 'PUT', { locked: true, members: [memberId] }, memberToken), 403, 'Only workspace admins can change who can see an app.');
    await refused(call('/files/scope', 'POST', { fileIds: [SCOPED], scopeId: SCOPE }, memberToken), 403, 'Only workspace admins can change who can see an app.');
    await refused(call('/scopes/ABC', 'PUT', { locked: true }), 400, 'Invalid scope id');
    await refused(call(`/scopes/${SCOPE}`, 'PUT', { locked: 'yes' }), 400, 'locked must be true or false');
    await refused(call(`/scopes/${SCOPE}`, 'PUT', { locked: true, members: ['u_nobody'] }), 400, 'Not a member of this workspace: u_nobody');
    await refused(call('/files/scope', 'POST', { fileIds: ['\0meta:x'], scopeId: SCOPE }), 400, 'Invalid file id');
    await refused(call('/files/scope', 'POST', { fileIds: 'x', scopeId: SCOPE }), 400, 'fileIds must be a list of at most 10000 file ids');
    await refused(call('/files/scope', 'POST', { fileIds: ['x'], scopeId: '../x' }), 400, 'Invalid scope id');
    const stranger = w.svc.createSession(w.svc.addUser({ email: 'eve@example.test' }).id);
    assert.equal((await call('/scopes', 'GET', undefined, stranger)).status, 404);
  });

  test('relabelled and scoped file ids are delivered to a locked scope\'s members only', async () => {
    const ownerId = w.svc.workspaces.get(w.workspaceId)!.ownerId;
    const store = scopeStoreOf(w.svc);
    assert.equal((await call('/files/scope', 'POST', { fileIds: ['plain-id'], scopeId: OTHER })).status, 200);
    assert.equal(store.scopeOfFile(w.workspaceId, 'plain-id'), OTHER);
    assert.equal(store.scopeOfFile(w.workspaceId, SCOPED), SCOPE);
    assert.equal(store.scopeOfFile(w.workspaceId, 'unscoped'), null);
    await call(`/scopes/${OTHER}`, 'PUT', { locked: true, members: [ownerId] });
    assert.equal(store.mayReceive(w.workspaceId, ownerId, 'plain-id'), true);
    assert.equal(store.mayReceive(w.workspaceId, memberId, 'plain-id'), false);
    assert.equal(store.mayReceive(w.workspaceId, memberId, 'unscoped'), true);
    assert.equal(store.mayReceive(w.workspaceId, memberId, SCOPED), true);
  });
});
