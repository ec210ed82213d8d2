import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startDevService } from '../src/app.ts';
import type { DevService } from '../src/server.ts';

let svc: DevService;
before(async () => {
  svc = await startDevService();
});
after(() => svc.close());

async function call(method: string, path: string, body?: unknown, token?: string) {
  const headers: Record<string, string> = {};
  if (body !== undefined) headers['content-type'] = 'application/json';
  if (token) headers.authorization = `Bearer ${token}`;
  const res = await fetch(`${svc.url}${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

describe('accounts', () => {
  test('sign-up returns a working session; sign-in checks the password', async () => {
    const up = await call('POST', '/api/auth/sign-up/email', { name: 'Ada', email: 'ada@example.test', password: 'secret1' });
    assert.equal(up.status, 200);
    assert.equal(up.body.user.email, 'ada@example.test');
    assert.equal(typeof up.body.token, 'string');
    const me = await call('GET', '/api/user/me', undefined, up.body.token);
    assert.equal(me.status, 200);
    assert.equal(me.body.name, 'Ada');
    assert.equal(me.body.emailVerified, true);
    assert.deepEqual(me.body.preferences, {});

    const good = await call('POST', '/api/auth/sign-in/email', { email: 'ADA@example.test', password: 'secret1' });
    assert.equal(good.status, 200);
    assert.equal(good.body.user.id, up.body.user.id);
    assert.notEqual(good.body.token, up.body.token);
  });

  const refused: [string, unknown, number, string][] = [
    ['wrong password', { email: 'ada@example.test', password: 'nope' }, 401, 'Invalid email or password'],
    ['unknown e-mail', { email: 'who@example.test', password: 'secret1' }, 401, 'Invalid email or password'],
    ['no body', undefined, 401, 'Invalid email or password'],
  ];
  for (const [name, body, status, error] of refused) {
    test(`sign-in refused: ${name}`, async () => {
      const res = await call('POST', '/api/auth/sign-in/email', body);
      assert.equal(res.status, status);
      assert.deepEqual(res.body, { error });
    });
  }

  const badSignUps: [string, unknown, number, string][] = [
    ['taken e-mail (any case)', { email: 'Ada@Example.test', password: 'another' }, 409, 'An account with this email already exists'],
    ['no e-mail', { password: 'secret1' }, 400, 'A valid email address is required'],
    ['short password', { email: 'b@example.test', password: 'abc' }, 400, 'Password must be at least 4 characters'],
  ];
  for (const [name, body, status, error] of badSignUps) {
    test(`sign-up refused: ${name}`, async () => {
      const res = await call('POST', '/api/auth/sign-up/email', body);
      assert.equal(res.status, status);
      assert.deepEqual(res.body, { error });
    });
  }

  test('passwords are never stored in the clear', () => {
    assert.ok(!JSON.stringify(svc.areas.get('accounts')).includes('secret1'));
  });

  test('profile and password changes', async () => {
    const { body } = await call('POST', '/api/auth/sign-up/email', { email: 'cy@example.test', password: 'first-pw' });
    assert.equal((await call('PATCH', '/api/user/profile', { name: '  Cy  ' }, body.token)).body.user.name, 'Cy');
    assert.equal((await call('PATCH', '/api/user/profile', { name: ' ' }, body.token)).status, 400);
    const wrong = await call('POST', '/api/user/password', { currentPassword: 'x', newPassword: 'second-pw' }, body.token);
    assert.deepEqual([wrong.status, wrong.body], [403, { error: 'Current password is incorrect' }]);
    const ok = await call('POST', '/api/user/password', { currentPassword: 'first-pw', newPassword: 'second-pw' }, body.token);
    assert.equal(ok.status, 200);
    assert.equal((await call('POST', '/api/auth/sign-in/email', { email: 'cy@example.test', password: 'first-pw' })).status, 401);
    assert.equal((await call('POST', '/api/auth/sign-in/email', { email: 'cy@example.test', password: 'second-pw' })).status, 200);
  });
});

describe('sessions', () => {
  test('get-session, list, revoke and sign-out', async () => {
    const { body } = await call('POST', '/api/auth/sign-up/email', { email: 'dee@example.test', password: 'pw-dee' });
    const second = (await call('POST', '/api/auth/sign-in/email', { email: 'dee@example.test', password: 'pw-dee' })).body.token;

    const session = await call('GET', '/api/auth/get-session', undefined, body.token);
    assert.equal(session.status, 200);
    assert.equal(session.body.user.email, 'dee@example.test');
    assert.equal(session.body.session.userId, body.user.id);

    const list = await call('GET', '/api/auth/list-sessions', undefined, body.token);
    assert.deepEqual(list.body.map((s: { token: string }) => s.token).sort(), [body.token, second].sort());

    const revoked = await call('POST', '/api/auth/revoke-session', { token: second }, body.token);
    assert.equal(revoked.status, 200);
    assert.equal((await call('GET', '/api/user/me', undefined, second)).status, 401);

    const out = await call('POST', '/api/auth/sign-out', undefined, body.token);
    assert.deepEqual([out.status, out.body], [200, { success: true }]);
    const after = await call('GET', '/api/auth/get-session', undefined, body.token);
    assert.deepEqual([after.status, after.body], [401, { error: 'Unauthorized' }]);
  });

  test("another user's session cannot be revoked", async () => {
    const a = (await call('POST', '/api/auth/sign-up/email', { email: 'e1@example.test', password: 'pw-e1' })).body;
    const b = (await call('POST', '/api/auth/sign-up/email', { email: 'e2@example.test', password: 'pw-e2' })).body;
    const res = await call('POST', '/api/auth/revoke-session', { token: b.token }, a.token);
    assert.deepEqual([res.status, res.body], [404, { error: 'Session not found' }]);
    assert.equal((await call('GET', '/api/user/me', undefined, b.token)).status, 200);
  });

  test('signing out without a session still answers success', async () => {
    assert.equal((await call('POST', '/api/auth/sign-out')).status, 200);
  });

  const guarded = ['/api/user/me', '/api/auth/get-session', '/api/auth/list-sessions', '/api/workspaces'];
  for (const path of guarded) {
    test(`${path} needs a valid bearer`, async () => {
      assert.deepEqual(await call('GET', path), { status: 401, body: { error: 'Unauthorized' } });
      assert.deepEqual(await call('GET', path, undefined, 'not-a-token'), { status: 401, body: { error: 'Unauthorized' } });
    });
  }
});

describe('preferences', () => {
  test('PATCH merges changed keys, null removes one, and /me shows them', async () => {
    const { body } = await call('POST', '/api/auth/sign-up/email', { email: 'fay@example.test', password: 'pw-fay' });
    await call('PATCH', '/api/user/preferences', { mode: 'dark', workspaceOrder: ['b', 'a'] }, body.token);
    const res = await call('PATCH', '/api/user/preferences', { colorTheme: 'Ocean Blue', mode: null }, body.token);
    assert.deepEqual(res.body.preferences, { workspaceOrder: ['b', 'a'], colorTheme: 'Ocean Blue' });
    const me = await call('GET', '/api/user/me', undefined, body.token);
    assert.deepEqual(me.body.preferences, { workspaceOrder: ['b', 'a'], colorTheme: 'Ocean Blue' });
  });

  test('PATCH refuses a body that is not an object', async () => {
    const { body } = await call('POST', '/api/auth/sign-up/email', { email: 'gus@example.test', password: 'pw-gus' });
    for (const bad of [[1, 2], 'dark', null]) {
      const res = await call('PATCH', '/api/user/preferences', bad, body.token);
      assert.deepEqual(res, { status: 400, body: { error: 'Preferences must be a JSON object' } });
    }
  });
});
