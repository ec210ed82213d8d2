// The browser sign-in and the desktop session against the real devservice;
// only the native bridge is stood in for.
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { startDevService } from '../../../../devservice/src/app.ts';
import type { DevService } from '../../../../devservice/src/server.ts';
import { getApiBase, getApiToken, serviceFetch, setApiBase, setApiToken } from '../../shared/api/request.ts';
import { desktopAuthStatus, fetchSessionUser, loadDesktopSession, resolveServerUrl, saveDesktopSession } from '../shell/desktopSession.ts';
import { stubBridge, type Handlers } from '../shell/testBridge.ts';
import { signInWithBrowser } from './signInWithBrowser.ts';
import { signOutDesktop } from './signOut.ts';
import { installMemoryStorage } from './testStorage.ts';

let svc: DevService;
let storage: { remove: () => void };
let bridge: ReturnType<typeof stubBridge> | null = null;

beforeAll(async () => {
  svc = await startDevService();
  storage = installMemoryStorage();
});
afterAll(async () => {
  storage.remove();
  await svc.close();
});
beforeEach(() => localStorage.setItem('qv-server-url', svc.url));
afterEach(() => {
  bridge?.remove();
  bridge = null;
  localStorage.clear();
  setApiToken(null);
  setApiBase('');
});

let counter = 0;
async function account() {
  const email = `user${++counter}@example.test`;
  const res = await serviceFetch(`${svc.url}/api/auth/sign-up/email`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: `User ${counter}`, email, password: 'pw-test' }),
  });
  return { email, token: (await res.json()).token as string };
}

/** The browser: signs in on the service's page and follows its redirect to the loopback callback. */
async function browser(url: string, email: string): Promise<string> {
  const page = new URL(url);
  const res = await fetch(`${page.origin}/api/desktop/auth-finish`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({
      port: page.searchParams.get('port')!,
      state: page.searchParams.get('state')!,
      email,
      password: 'pw-test',
    }).toString(),
    redirect: 'manual',
  });
  const callback = new URL(res.headers.get('location')!);
  expect(callback.origin).toBe(`http://127.0.0.1:${page.searchParams.get('port')}`);
  return callback.searchParams.get('token')!;
}

function signInBridge(email: string, overrides: Handlers = {}) {
  let token: Promise<string> | null = null;
  bridge = stubBridge({
    qv_oauth_listen: () => ({ port: 4567, state: 'st+te/=' }),
    'plugin:shell|open': ({ path }) => {
      token = browser(path, email);
      return null;
    },
    'plugin:path|resolve_directory': () => '/home/tess/',
    qv_oauth_await: async () => ({ token: await token }),
    qv_oauth_cancel: () => null,
    ...overrides,
  });
  return bridge;
}

describe('resolveServerUrl', () => {
  test.each([
    [' http://localhost:9999/ ', 'http://localhost:9999/'],
    ['   ', 'https://quorvane.app'],
    [null, 'https://quorvane.app'],
  ])('qv-server-url %j gives %j', (stored, url) => {
    localStorage.removeItem('qv-server-url');
    if (stored !== null) localStorage.setItem('qv-server-url', stored);
    expect(resolveServerUrl()).toBe(url);
  });

  test('a session of another service URL does not count and stays stored', () => {
    saveDesktopSession({ serverUrl: 'http://elsewhere', token: 't', userName: null, userEmail: null, userId: null });
    expect(loadDesktopSession()).toBeNull();
    expect(desktopAuthStatus().signedIn).toBe(false);
    expect(localStorage.getItem('qv-desktop-session')).not.toBeNull();
  });
});

describe('signInWithBrowser', () => {
  test('listen, open the service page, await; the session, base, bearer and sync folder are set', async () => {
    const { email } = await account();
    signInBridge(email);
    expect(await signInWithBrowser(' ~/Sync ')).toEqual({ ok: true, serverUrl: svc.url });
    expect(bridge!.commands()).toEqual(['qv_oauth_listen', 'plugin:shell|open', 'qv_oauth_await', 'plugin:path|resolve_directory']);
    expect(bridge!.calls[1][1]).toEqual({ path: `${svc.url}/desktop-auth?port=4567&state=st%2Bte%2F%3D` });
    const session = loadDesktopSession()!;
    expect(session).toMatchObject({ serverUrl: svc.url, userName: 'User 1', userEmail: email });
    expect(session.userId).toMatch(/.+/);
    expect([getApiBase(), getApiToken()]).toEqual([svc.url, session.token]);
    expect(localStorage.getItem('qv-sync-folder')).toBe('/home/tess/Sync');
    expect(desktopAuthStatus()).toMatchObject({ signedIn: true, token: session.token, syncFolder: '/home/tess/Sync' });
  });

  test('a browser that cannot be opened cancels the listener and says why', async () => {
    signInBridge('x@example.test', { 'plugin:shell|open': () => Promise.reject('no program for http') });
    const err = await signInWithBrowser('').catch((e) => e);
    expect(err).toBeInstanceOf(Error);
    expect(err.message).toBe("Couldn't open the browser to sign in: no program for http");
    expect(bridge!.commands()).toEqual(['qv_oauth_listen', 'plugin:shell|open', 'qv_oauth_cancel']);
    expect(loadDesktopSession()).toBeNull();
  });

  test.each([
    ['quoting the address as the native shell does', (url: string) => Promise.reject(`could not open ${url}: Operation not supported`), 'could not open the sign-in page: Operation not supported'],
    ['quoting it in an Error', (url: string) => Promise.reject(new Error(`xdg-open failed for ${url}`)), 'xdg-open failed for the sign-in page'],
    ['quoting it decoded', (url: string) => Promise.reject(`no handler for ${decodeURIComponent(url)}`), 'no handler for the sign-in page'],
    ['quoting only its query', (url: string) => Promise.reject(`bad query ${new URL(url).search}`), 'bad query ?port=4567'],
  ])('a browser that cannot be opened never shows the sign-in state (%s)', async (_n, open, text) => {
    signInBridge('x@example.test', { 'plugin:shell|open': ({ path }) => open(path as string) });
    const err = await signInWithBrowser('').catch((e) => e);
    expect(err.message).toBe(`Couldn't open the browser to sign in: ${text}`);
    expect(err.message).not.toContain('state=');
    expect(err.message).not.toMatch(/st(\+|%2B)te/);
  });

  test.each([
    ['listen', { qv_oauth_listen: () => Promise.reject('bind: address in use') }, 'bind: address in use'],
    ['the time-out', { qv_oauth_await: () => Promise.reject('timed out waiting for the browser sign-in') }, 'timed out waiting for the browser sign-in'],
    ['no sign-in', { qv_oauth_await: () => Promise.reject('no sign-in in progress') }, 'no sign-in in progress'],
  ] as const)('a native rejection of %s passes through as its plain text', async (_n, overrides, text) => {
    signInBridge('x@example.test', { 'plugin:shell|open': () => null, ...overrides });
    expect(await signInWithBrowser('').catch((e) => e)).toBe(text);
    expect(loadDesktopSession()).toBeNull();
  });

  test.each([{ token: '' }, {}, null])('a reply %j without a token is "No session token returned"', async (reply) => {
    signInBridge('x@example.test', { 'plugin:shell|open': () => null, qv_oauth_await: () => reply });
    const err = await signInWithBrowser('').catch((e) => e);
    expect([err instanceof Error, err.message]).toEqual([true, 'No session token returned']);
  });

  test('a token the service does not know is still saved, with no user fields', async () => {
    signInBridge('x@example.test', { 'plugin:shell|open': () => null, qv_oauth_await: () => ({ token: 'unknown-token' }) });
    await signInWithBrowser('');
    expect(loadDesktopSession()).toEqual({ serverUrl: svc.url, token: 'unknown-token', userName: null, userEmail: null, userId: null });
    expect(localStorage.getItem('qv-sync-folder')).toBe('');
  });
});

describe('session requests', () => {
  test('get-session carries the bearer and the origin of the service URL, whatever its path', async () => {
    const seen: http.IncomingHttpHeaders[] = [];
    const paths: string[] = [];
    const server = http.createServer((req, res) => {
      seen.push(req.headers);
      paths.push(req.url ?? '');
      res.setHeader('content-type', 'application/json');
      res.end(req.url === '/base/api/auth/get-session' ? '{"user":{"id":"u1","name":"N"}}' : 'not json');
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    try {
      expect(await fetchSessionUser(`${origin}/base/`, 'tok')).toEqual({ id: 'u1', name: 'N' });
      expect(seen[0].authorization).toBe('Bearer tok');
      expect(seen[0].origin).toBe(origin);
      expect(await fetchSessionUser(`${origin}/other`, 'tok')).toBeNull();
    } finally {
      server.close();
    }
    expect(paths).toEqual(['/base/api/auth/get-session', '/other/api/auth/get-session']);
    expect(await fetchSessionUser(origin, 'tok')).toBeNull();
  });

  test('signOutDesktop ends the session on the service; offline it still clears locally', async () => {
    const { token } = await account();
    saveDesktopSession({ serverUrl: svc.url, token, userName: null, userEmail: null, userId: null });
    setApiToken(token);
    await signOutDesktop();
    expect([localStorage.getItem('qv-desktop-session'), getApiToken()]).toEqual([null, null]);
    expect(await fetchSessionUser(svc.url, token)).toBeNull();

    localStorage.setItem('qv-server-url', 'http://127.0.0.1:9');
    saveDesktopSession({ serverUrl: 'http://127.0.0.1:9', token: 't', userName: null, userEmail: null, userId: null });
    setApiToken('t');
    await signOutDesktop();
    expect([localStorage.getItem('qv-desktop-session'), getApiToken()]).toEqual([null, null]);
  });
});
