import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { startDevService } from '../src/app.ts';
import type { DevService } from '../src/server.ts';
import { createAccount } from '../src/routes/accounts.ts';
import { callbackUrl, parseHandoff, setAutoSignIn } from '../src/routes/desktopAuth.ts';

let svc: DevService;
before(async () => {
  svc = await startDevService();
  createAccount(svc, { name: 'Ana <Admin>', email: 'ana@example.test', password: 'pw-ana' });
});
after(() => svc.close());

// A stand-in for the program's loopback listener: records each callback query.
async function loopbackListener() {
  const seen: URLSearchParams[] = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (url.pathname === '/cb') seen.push(url.searchParams);
    res.end('ok');
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const port = (server.address() as AddressInfo).port;
  return { port, seen, close: () => new Promise<void>((r) => server.close(() => r())) };
}

function finish(fields: Record<string, string>, redirect: RequestRedirect = 'manual') {
  return fetch(`${svc.url}/api/desktop/auth-finish`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(fields).toString(),
    redirect,
  });
}

describe('desktop sign-in page', () => {
  test('the form carries port and state, escaped', async () => {
    const res = await fetch(`${svc.url}/desktop-auth?port=4321&state=${encodeURIComponent('a"b<c')}`);
    assert.equal(res.status, 200);
    assert.match(res.headers.get('content-type') ?? '', /^text\/html/);
    const html = await res.text();
    assert.match(html, /name="port" value="4321"/);
    assert.match(html, /name="state" value="a&quot;b&lt;c"/);
    assert.match(html, /action="\/api\/desktop\/auth-finish"/);
  });

  const badRequests = ['', '?port=4321', '?state=s', '?port=abc&state=s', '?port=0&state=s', '?port=70000&state=s', '?port=-1&state=s', '?port=80.5&state=s'];
  for (const query of badRequests) {
    test(`an unusable request is refused: "${query}"`, async () => {
      const res = await fetch(`${svc.url}/desktop-auth${query}`);
      assert.equal(res.status, 400);
      assert.match(await res.text(), /This sign-in link is not valid/);
    });
  }

  test('signing in sends the browser to the loopback callback with state and token', async () => {
    const listener = await loopbackListener();
    try {
      const state = 'Zx-_9+/= &?';
      const res = await finish({ port: String(listener.port), state, email: 'ana@example.test', password: 'pw-ana' }, 'follow');
      assert.equal(res.status, 200);
      assert.equal(listener.seen.length, 1);
      const query = listener.seen[0];
      assert.equal(query.get('state'), state);
      const token = query.get('token') ?? '';
      const me = await fetch(`${svc.url}/api/user/me`, { headers: { authorization: `Bearer ${token}` } });
      assert.equal((await me.json()).email, 'ana@example.test');
    } finally {
      await listener.close();
    }
  });

  test('the redirect page names who signs in and points only at 127.0.0.1', async () => {
    const res = await finish({ port: '5555', state: 's1', email: 'ana@example.test', password: 'pw-ana' });
    assert.equal(res.status, 303);
    const location = new URL(res.headers.get('location') ?? '');
    assert.equal(location.origin, 'http://127.0.0.1:5555');
    assert.equal(location.pathname, '/cb');
    const html = await res.text();
    assert.match(html, /Signed in as Ana &lt;Admin&gt;/);
    assert.match(html, /ana@example\.test/);
  });

  test('wrong credentials show the form again and send nothing', async () => {
    const res = await finish({ port: '5555', state: 's1', email: 'ana@example.test', password: 'wrong' });
    assert.equal(res.status, 401);
    assert.equal(res.headers.get('location'), null);
    assert.match(await res.text(), /Wrong email or password\./);
  });

  test('cancel returns the error "cancelled" to the callback', async () => {
    const res = await finish({ port: '5555', state: 's2', cancel: '1' });
    assert.equal(res.status, 303);
    const location = new URL(res.headers.get('location') ?? '');
    assert.deepEqual([...location.searchParams], [['state', 's2'], ['error', 'cancelled']]);
  });

  test('finishing with an unusable port is refused', async () => {
    const res = await finish({ port: '99999', state: 's', email: 'ana@example.test', password: 'pw-ana' });
    assert.equal(res.status, 400);
  });

  test('parseHandoff and callbackUrl', () => {
    assert.deepEqual(parseHandoff('1', 'x'), { port: 1, state: 'x' });
    assert.deepEqual(parseHandoff('65535', 'x'), { port: 65535, state: 'x' });
    assert.equal(parseHandoff('65536', 'x'), null);
    assert.equal(parseHandoff('80', 'x'.repeat(513)), null);
    assert.equal(callbackUrl({ port: 80, state: 'a&b' }, { token: 't+1' }), 'http://127.0.0.1:80/cb?state=a%26b&token=t%2B1');
  });
});

describe('registration page', () => {
  test('GET shows the form; POST creates an account that can sign in', async () => {
    const form = await fetch(`${svc.url}/register`);
    assert.equal(form.status, 200);
    assert.match(await form.text(), /<form method="post" action="\/register">/);
    const res = await fetch(`${svc.url}/register`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: 'name=Bo&email=bo%40example.test&password=pw-bo',
    });
    assert.equal(res.status, 201);
    assert.match(await res.text(), /Account created/);
    const signIn = await fetch(`${svc.url}/api/auth/sign-in/email`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: 'bo@example.test', password: 'pw-bo' }),
    });
    assert.equal(signIn.status, 200);
  });

  test('POST with a taken e-mail shows the error and keeps the typed values, escaped', async () => {
    const res = await fetch(`${svc.url}/register`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ name: '<b>x</b>', email: 'ana@example.test', password: 'pw-any' }).toString(),
    });
    assert.equal(res.status, 409);
    const html = await res.text();
    assert.match(html, /An account with this email already exists/);
    assert.match(html, /value="&lt;b&gt;x&lt;\/b&gt;"/);
  });
});

describe('unattended sign-in', () => {
  test('with an auto sign-in account the page redirects at once to the callback with a working token', async () => {
    setAutoSignIn(svc, 'ana@example.test');
    const listener = await loopbackListener();
    try {
      const res = await fetch(`${svc.url}/desktop-auth?port=${listener.port}&state=${encodeURIComponent('s+1')}`);
      assert.equal(res.status, 200);
      assert.equal(listener.seen.length, 1);
      assert.equal(listener.seen[0].get('state'), 's+1');
      const me = await fetch(`${svc.url}/api/user/me`, { headers: { authorization: `Bearer ${listener.seen[0].get('token')}` } });
      assert.equal((await me.json()).email, 'ana@example.test');
      // A bad request is still refused, and never redirected.
      const bad = await fetch(`${svc.url}/desktop-auth?port=0&state=s`, { redirect: 'manual' });
      assert.equal(bad.status, 400);
    } finally {
      setAutoSignIn(svc, null);
      await listener.close();
    }
  });

  test('an auto sign-in account that does not exist shows the form', async () => {
    setAutoSignIn(svc, 'nobody@example.test');
    try {
      const res = await fetch(`${svc.url}/desktop-auth?port=4321&state=s`, { redirect: 'manual' });
      assert.equal(res.status, 200);
      assert.match(await res.text(), /action="\/api\/desktop\/auth-finish"/);
    } finally {
      setAutoSignIn(svc, null);
    }
  });
});
