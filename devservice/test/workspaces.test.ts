import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startDevService } from '../src/app.ts';
import type { DevService } from '../src/server.ts';

let svc: DevService;
before(async () => {
  svc = await startDevService();
});
after(() => svc.close());

async function call(method: string, path: string, token: string, body?: unknown) {
  const headers: Record<string, string> = { authorization: `Bearer ${token}` };
  if (body !== undefined) headers['content-type'] = 'application/json';
  const res = await fetch(`${svc.url}${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

function signedIn(email: string) {
  const user = svc.addUser({ email });
  return { user, token: svc.createSession(user.id) };
}

test('create, list, read, rename and delete a workspace', async () => {
  const { token, user } = signedIn('owner@example.test');
  const created = await call('POST', '/api/workspaces', token, { name: '  Notes ' });
  assert.equal(created.status, 201);
  assert.equal(created.body.name, 'Notes');
  assert.equal(created.body.role, 'owner');
  assert.equal(created.body.canSync, true);
  assert.equal(created.body.slug, null);
  assert.equal(created.body.logo, null);
  assert.equal(created.body.memberCount, 1);
  const id = created.body.id;

  const list = await call('GET', '/api/workspaces', token);
  assert.deepEqual(list.body.map((w: { id: string }) => w.id), [id]);
  assert.equal((await call('GET', `/api/workspaces/${id}`, token)).body.ownerId, user.id);
  assert.equal((await call('PATCH', `/api/workspaces/${id}`, token, { name: 'Journal' })).body.name, 'Journal');
  assert.deepEqual((await call('DELETE', `/api/workspaces/${id}`, token)).body, { ok: true });
  assert.equal((await call('GET', `/api/workspaces/${id}`, token)).status, 404);
});

test("a non-member sees no trace of another user's workspace", async () => {
  const owner = signedIn('o2@example.test');
  const other = signedIn('x2@example.test');
  const ws = svc.addWorkspace(owner.user.id, 'Private');
  assert.deepEqual((await call('GET', '/api/workspaces', other.token)).body, []);
  for (const [method, body] of [['GET'], ['PATCH', { name: 'Mine' }], ['DELETE']] as const) {
    const res = await call(method, `/api/workspaces/${ws.id}`, other.token, body);
    assert.deepEqual(res, { status: 404, body: { error: 'Workspace not found' } });
  }
  assert.equal(ws.name, 'Private');
});

test('a member may not delete; the list shows the member role', async () => {
  const owner = signedIn('o3@example.test');
  const member = signedIn('m3@example.test');
  const ws = svc.addWorkspace(owner.user.id, 'Shared');
  ws.members.add(member.user.id);
  assert.equal((await call('GET', '/api/workspaces', member.token)).body[0].role, 'member');
  const res = await call('DELETE', `/api/workspaces/${ws.id}`, member.token);
  assert.deepEqual(res, { status: 403, body: { error: 'Only the owner can delete this workspace' } });
});

test('bad workspace names are refused', async () => {
  const { token } = signedIn('n4@example.test');
  const cases: [unknown, string][] = [
    [{}, 'Workspace name is required'],
    [{ name: '   ' }, 'Workspace name is required'],
    [{ name: 42 }, 'Workspace name is required'],
    [{ name: 'x'.repeat(121) }, 'Workspace name is longer than 120 characters'],
  ];
  for (const [body, error] of cases) {
    assert.deepEqual(await call('POST', '/api/workspaces', token, body), { status: 400, body: { error } });
  }
});
