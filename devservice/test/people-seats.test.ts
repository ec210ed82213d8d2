import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { startDevService } from '../src/app.ts';
import type { DevService, User } from '../src/server.ts';
import { keysState } from '../src/routes/keys.ts';
import { connect, submit, subscribe } from './relay-helpers.ts';

const key32 = () => randomBytes(32).toString('base64');

let svc: DevService;
let owner: { user: User; token: string };
let workspaceId: string;

async function call(token: string | null, method: string, path: string, body?: unknown) {
  const headers: Record<string, string> = {};
  if (token) headers.authorization = `Bearer ${token}`;
  if (body !== undefined) headers['content-type'] = 'application/json';
  const res = await fetch(`${svc.url}${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  let json: any = null;
  try {
    json = JSON.parse(text);
  } catch {
    json = text;
  }
  return { status: res.status, json };
}

const ws = (rest = '') => `/api/workspaces/${workspaceId}${rest}`;
const relayUrl = (token: string, id = workspaceId) => `${svc.url.replace(/^http/, 'ws')}/sync/${id}?token=${encodeURIComponent(token)}`;

function person(email: string) {
  const user = svc.addUser({ email });
  keysState(svc).identities.set(user.id, { boxPublicKey: key32(), signPublicKey: key32(), wrappedSecret: 'x', kdfSalt: 'x', recoveryWrappedSecret: null });
  return { user, token: svc.createSession(user.id) };
}

function addMember(who: { user: User }): void {
  svc.workspaces.get(workspaceId)!.members.add(who.user.id);
}

beforeEach(async () => {
  svc = await startDevService();
  owner = person('owner@example.com');
  workspaceId = svc.addWorkspace(owner.user.id, 'Team').id;
});
afterEach(() => svc.close());

describe('people', () => {
  test('the role table: who may list, invite, change roles and remove', async () => {
    const admin = person('admin@example.com');
    const member = person('member@example.com');
    addMember(admin);
    addMember(member);
    assert.equal((await call(owner.token, 'PUT', ws('/people/admin%40example.com'), { role: 'admin' })).status, 200);
    const cases: [string, { token: string }, string, string, unknown, number][] = [
      ['a member lists', member, 'GET', ws('/people'), undefined, 200],
      ['a member cannot change a role', member, 'PUT', ws('/people/admin%40example.com'), { role: 'member' }, 403],
      ['a member cannot invite', member, 'POST', '/api/auth/organization/invite-member', { email: 'x@example.com', role: 'member', organizationId: workspaceId }, 403],
      ['a member cannot remove', member, 'DELETE', ws('/people/admin%40example.com'), undefined, 403],
      ['an admin cannot change the owner', admin, 'PUT', ws('/people/owner%40example.com'), { role: 'member' }, 400],
      ['an admin cannot remove the owner', admin, 'DELETE', ws('/people/owner%40example.com'), undefined, 400],
      ['an unknown e-mail is no member', admin, 'PUT', ws('/people/new%40example.com'), { role: 'member' }, 404],
      ['a bad role', admin, 'PUT', ws('/people/member%40example.com'), { role: 'owner' }, 400],
      ['inviting the owner', admin, 'POST', '/api/auth/organization/invite-member', { email: 'owner@example.com', role: 'admin', organizationId: workspaceId }, 400],
      ['an admin changes a member', admin, 'PUT', ws('/people/member%40example.com'), { role: 'admin' }, 200],
    ];
    for (const [what, who, method, path, body, status] of cases) {
      assert.equal((await call(who.token, method, path, body)).status, status, what);
    }
    const { json } = await call(member.token, 'GET', ws('/people'));
    assert.deepEqual(json.people.map((p: any) => [p.email, p.role, p.pending, p.self]), [
      ['owner@example.com', 'owner', false, false],
      ['admin@example.com', 'admin', false, false],
      ['member@example.com', 'admin', false, true],
    ]);
    assert.equal((await call(owner.token, 'GET', ws())).json.role, 'owner');
    assert.equal((await call(admin.token, 'GET', ws())).json.role, 'admin');
  });

  test('invitations: listed as pending, their role set by a put, granted ahead, accepted, cancelled', async () => {
    const invitee = person('new@example.com');
    assert.equal((await call(owner.token, 'PUT', ws('/people/new%40example.com'), { role: 'admin' })).status, 404);
    const invited = await call(owner.token, 'POST', '/api/auth/organization/invite-member', { email: 'new@example.com', role: 'member', organizationId: workspaceId });
    assert.equal(invited.status, 200);
    assert.equal((await call(owner.token, 'PUT', ws('/people/new%40example.com'), { role: 'admin' })).status, 200);
    const people = (await call(owner.token, 'GET', ws('/people'))).json.people;
    assert.deepEqual(people.at(-1), { key: `invitation:${invited.json.id}`, email: 'new@example.com', name: null, role: 'admin', pending: true, self: false });
    // A grant made at invitation time is kept for when they accept.
    assert.deepEqual((await call(owner.token, 'POST', ws('/keygrants'), { grants: [{ userId: invitee.user.id, wrappedKey: 'g' }] })).json, { stored: 1 });
    assert.equal((await call(invitee.token, 'GET', ws('/people'))).status, 404);
    const mine = (await call(invitee.token, 'GET', '/api/auth/organization/list-user-invitations')).json;
    assert.equal(mine[0].organizationId, workspaceId);
    assert.equal((await call(invitee.token, 'POST', '/api/auth/organization/accept-invitation', { invitationId: invited.json.id })).status, 200);
    assert.equal((await call(invitee.token, 'GET', ws())).json.role, 'admin');
    assert.equal((await call(invitee.token, 'GET', ws('/key/mine'))).json.grant, 'g');

    await call(owner.token, 'POST', '/api/auth/organization/invite-member', { email: 'later@example.com', role: 'member', organizationId: workspaceId });
    assert.equal((await call(owner.token, 'DELETE', ws('/people/later%40example.com'))).status, 200);
    assert.equal((await call(owner.token, 'GET', ws('/people'))).json.people.length, 2);
  });

  test('removing a member closes their sockets at once, drops their grant and refuses them afterwards', async () => {
    const member = person('gone@example.com');
    addMember(member);
    await call(owner.token, 'POST', ws('/keygrants'), { grants: [{ userId: member.user.id, wrappedKey: 'g' }] });
    const peer = await connect(relayUrl(member.token));
    await subscribe(peer, 'f1');
    assert.equal((await call(owner.token, 'DELETE', ws('/people/gone%40example.com'))).status, 200);
    assert.deepEqual(await peer.closed, { code: 4403, reason: 'access revoked' });
    assert.equal((await call(member.token, 'GET', ws('/key/mine'))).status, 404);
    await assert.rejects(connect(relayUrl(member.token)));
    const roster = (await call(owner.token, 'GET', ws('/keys'))).json.participants;
    assert.deepEqual(roster.find((p: any) => p.userId === member.user.id), { ...roster.find((p: any) => p.userId === member.user.id), via: 'former', hasGrant: false });
  });
});

describe('agent seats', () => {
  async function makeSeat(name = 'Claude') {
    const made = await call(owner.token, 'POST', ws('/agent-seats'), { name, boxPublicKey: key32(), signPublicKey: key32() });
    assert.equal(made.status, 200);
    return made.json as { seat: any; token: string };
  }

  test('created by admins with a prefixed token, listed with its key state, among the key participants', async () => {
    const member = person('m@example.com');
    addMember(member);
    assert.equal((await call(member.token, 'POST', ws('/agent-seats'), { name: 'x', boxPublicKey: key32(), signPublicKey: key32() })).status, 403);
    assert.equal((await call(member.token, 'GET', ws('/agent-seats'))).status, 403);
    assert.equal((await call(owner.token, 'POST', ws('/agent-seats'), { name: 'x', boxPublicKey: 'short', signPublicKey: key32() })).status, 400);
    const { seat, token } = await makeSeat();
    assert.match(token, /^qva_/);
    assert.equal(seat.tokenPrefix, token.slice(0, 12));
    assert.deepEqual({ ...seat, id: 0, userId: 0, tokenPrefix: 0, createdAt: 0 }, {
      id: 0, name: 'Claude', userId: 0, workspaceId, tokenPrefix: 0, lastUsedAt: null, hasKey: false, createdAt: 0,
    });
    await call(owner.token, 'POST', ws('/keygrants'), { grants: [{ userId: seat.userId, wrappedKey: 'g' }] });
    const listed = (await call(owner.token, 'GET', ws('/agent-seats'))).json.seats;
    assert.deepEqual(listed.map((s: any) => [s.name, s.hasKey]), [['Claude', true]]);
    const roster = (await call(owner.token, 'GET', ws('/keys'))).json.participants;
    assert.ok(roster.some((p: any) => p.userId === seat.userId && p.name === 'Claude' && p.via === 'member' && p.signPublicKey));
    // Seats are not people.
    assert.deepEqual((await call(owner.token, 'GET', ws('/people'))).json.people.map((p: any) => p.email), ['owner@example.com', 'm@example.com']);
  });

  test('a seat token reaches its own workspace only, on REST and on the relay, and keeps lastUsedAt', async () => {
    const other = svc.addWorkspace(owner.user.id, 'Other').id;
    const { seat, token } = await makeSeat();
    assert.deepEqual((await call(token, 'GET', '/api/workspaces')).json.map((w: any) => w.id), [workspaceId]);
    assert.equal((await call(token, 'GET', ws('/key/mine'))).status, 200);
    const refused: [string, string, unknown?][] = [
      ['GET', `/api/workspaces/${other}/key/mine`],
      ['GET', '/api/user/me'],
      ['POST', '/api/workspaces', { name: 'mine now' }],
      ['GET', '/api/keys/identity/mine'],
      ['POST', ws('/agent-seats'), { name: 'y', boxPublicKey: key32(), signPublicKey: key32() }],
    ];
    for (const [method, path, body] of refused) assert.ok([403, 404].includes((await call(token, method, path, body)).status), `${method} ${path}`);
    const used = (await call(owner.token, 'GET', ws('/agent-seats'))).json.seats[0].lastUsedAt;
    assert.ok(used && Date.parse(used) > 0);
    await assert.rejects(connect(relayUrl(token, other)));
    const peer = await connect(relayUrl(token));
    await subscribe(peer, 'f1');
    peer.ws.close();
    assert.equal(seat.workspaceId, workspaceId);
  });

  test('revoking closes the seat’s sockets at once, refuses its token and delivers nothing written afterwards', async () => {
    const { seat, token } = await makeSeat();
    const peer = await connect(relayUrl(token));
    await subscribe(peer, 'f1');
    const writer = await connect(relayUrl(owner.token));
    await subscribe(writer, 'f1');
    assert.equal((await call(owner.token, 'DELETE', ws(`/agent-seats/${seat.id}`))).status, 200);
    writer.send(submit('f1', 2, new Uint8Array(200).fill(7)));
    await writer.next((m) => m.type === 14);
    assert.deepEqual(await peer.closed, { code: 4403, reason: 'access revoked' });
    assert.deepEqual(peer.inbox.filter((m) => m.type === 9), []);
    assert.equal((await call(token, 'GET', ws('/key/mine'))).status, 401);
    await assert.rejects(connect(relayUrl(token)));
    assert.deepEqual((await call(owner.token, 'GET', ws('/agent-seats'))).json.seats, []);
    assert.equal((await call(owner.token, 'DELETE', ws(`/agent-seats/${seat.id}`))).status, 404);
    const roster = (await call(owner.token, 'GET', ws('/keys'))).json.participants;
    assert.equal(roster.find((p: any) => p.userId === seat.userId).via, 'former');
    writer.ws.close();
  });
});

describe('agent script downloads', () => {
  test('/qv.mjs and /qv-mcp.mjs come from the built scripts; a missing build is a 404', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'qv-dist-'));
    const before = process.env.QV_CLI_DIST;
    process.env.QV_CLI_DIST = dir;
    try {
      assert.equal((await fetch(`${svc.url}/qv.mjs`)).status, 404);
      writeFileSync(join(dir, 'qv.mjs'), '#!/usr/bin/env node\n');
      writeFileSync(join(dir, 'qv-mcp.mjs'), '// mcp\n');
      const res = await fetch(`${svc.url}/qv.mjs`);
      assert.equal(res.status, 200);
      assert.match(res.headers.get('content-type') ?? '', /javascript/);
      assert.equal(await res.text(), '#!/usr/bin/env node\n');
      assert.equal(await (await fetch(`${svc.url}/qv-mcp.mjs`)).text(), '// mcp\n');
    } finally {
      if (before === undefined) delete process.env.QV_CLI_DIST;
      else process.env.QV_CLI_DIST = before;
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
