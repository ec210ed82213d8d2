import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startDevService } from '../src/app.ts';
import type { DevService } from '../src/server.ts';
import { relayOf } from '../src/relay/relay.ts';
import { peopleState } from '../src/routes/people.ts';
import { verificationRequests } from '../src/routes/verification.ts';

let svc: DevService;
before(async () => {
  svc = await startDevService();
});
after(() => svc.close());

async function call(method: string, path: string, token: string | null, body?: unknown) {
  const headers: Record<string, string> = token ? { authorization: `Bearer ${token}` } : {};
  if (body !== undefined) headers['content-type'] = 'application/json';
  const res = await fetch(path.startsWith('http') ? path : `${svc.url}${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  let parsed: unknown = text;
  try {
    parsed = text ? JSON.parse(text) : null;
  } catch {
    // not JSON
  }
  return { status: res.status, body: parsed as any };
}

function signedIn(email: string) {
  const user = svc.addUser({ email });
  return { user, token: svc.createSession(user.id) };
}

const LOGO = `data:image/webp;base64,${'A'.repeat(100)}`;

test('an admin sets and removes the logo, which the records then carry; others may not', async () => {
  const owner = signedIn('logo-owner@example.test');
  const member = signedIn('logo-member@example.test');
  const ws = svc.addWorkspace(owner.user.id, 'Logos');
  ws.members.add(member.user.id);
  assert.equal((await call('POST', `/api/workspaces/${ws.id}/logo`, owner.token, { image: LOGO })).status, 200);
  assert.equal((await call('GET', `/api/workspaces/${ws.id}`, owner.token)).body.logo, LOGO);
  assert.equal((await call('GET', '/api/workspaces', member.token)).body[0].logo, LOGO);
  assert.equal((await call('POST', `/api/workspaces/${ws.id}/logo`, member.token, { image: null })).status, 403);
  peopleState(svc).roles.set(ws.id, new Map([[member.user.id, 'admin']]));
  assert.equal((await call('POST', `/api/workspaces/${ws.id}/logo`, member.token, { image: null })).status, 200);
  assert.equal((await call('GET', `/api/workspaces/${ws.id}`, owner.token)).body.logo, null);
  for (const image of ['https://elsewhere.test/a.png', `data:image/webp;base64,${'A'.repeat(50_000)}`, 42]) {
    assert.ok((await call('POST', `/api/workspaces/${ws.id}/logo`, owner.token, { image })).status >= 400, String(image).slice(0, 30));
  }
});

test('an avatar is uploaded without the bearer, confirmed, served, shown on the user and deleted', async () => {
  const { token } = signedIn('face@example.test');
  const target = (await call('POST', '/api/user/avatar-upload-url?contentType=image/png', token)).body;
  assert.match(target.uploadUrl, /^http:\/\/localhost:\d+\/storage\/avatar-upload\//);
  assert.equal((await call('POST', '/api/user/avatar/confirm', token, target)).status, 400, 'nothing uploaded yet');
  const put = await fetch(target.uploadUrl, { method: 'PUT', headers: { 'content-type': 'image/png' }, body: new Uint8Array([137, 80, 78, 71]) });
  assert.equal(put.status, 200);
  const confirmed = await call('POST', '/api/user/avatar/confirm', token, { avatarKey: target.avatarKey, finalUrl: target.finalUrl });
  assert.equal(confirmed.status, 200);
  assert.equal((await call('GET', '/api/user/me', token)).body.image, target.finalUrl);
  const served = await fetch(target.finalUrl);
  assert.equal(served.headers.get('content-type'), 'image/png');
  assert.deepEqual([...new Uint8Array(await served.arrayBuffer())], [137, 80, 78, 71]);
  assert.equal((await call('DELETE', '/api/user/avatar', token)).status, 200);
  assert.equal((await call('GET', '/api/user/me', token)).body.image, null);
  assert.equal((await call('POST', '/api/user/avatar-upload-url?contentType=text/html', token)).status, 400);
  // Another user cannot claim someone else's upload.
  const other = signedIn('other-face@example.test');
  assert.equal((await call('POST', '/api/user/avatar/confirm', other.token, target)).status, 400);
});

test('verification e-mails are counted for the signed-in address only', async () => {
  const { token } = signedIn('verify@example.test');
  assert.equal((await call('POST', '/api/auth/send-verification-email', token, { email: 'verify@example.test' })).status, 200);
  assert.equal((await call('POST', '/api/auth/send-verification-email', token, { email: 'someone@example.test' })).status, 400);
  assert.equal(verificationRequests(svc).get('verify@example.test'), 1);
  assert.equal((await call('POST', '/api/auth/send-verification-email', null, {})).status, 401);
});

test("usage sums each stream's stored frames for members only", async () => {
  const owner = signedIn('usage@example.test');
  const stranger = signedIn('usage-x@example.test');
  const ws = svc.addWorkspace(owner.user.id, 'Usage');
  const other = svc.addWorkspace(owner.user.id, 'Elsewhere');
  const store = relayOf(svc).store;
  store.append(ws.id, 'file-a', 0, new Uint8Array(10));
  store.append(ws.id, 'file-a', 0, new Uint8Array(5));
  store.append(ws.id, `\0meta:${ws.id}`, 1, new Uint8Array(7));
  store.append(other.id, 'file-z', 0, new Uint8Array(99));
  const rows = (await call('GET', `/api/workspaces/${ws.id}/usage`, owner.token)).body.usage;
  rows.sort((a: { fileId: string }, b: { fileId: string }) => (a.fileId < b.fileId ? -1 : 1));
  assert.deepEqual(rows.map((r: any) => [r.fileId, r.sizeBytes, r.framesWritten, typeof r.lastWriteAt]), [
    [`\0meta:${ws.id}`, 7, 1, 'string'],
    ['file-a', 15, 2, 'string'],
  ]);
  assert.equal((await call('GET', `/api/workspaces/${ws.id}/usage`, stranger.token)).status, 404);
});
