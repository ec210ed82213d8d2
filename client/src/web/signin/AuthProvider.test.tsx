// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { doubtSession, getApiToken, setApiBase, setApiToken, setServiceFetch } from '../../shared/api/request.ts';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { saveDesktopSession } from '../shell/desktopSession.ts';
import { stubBridge } from '../shell/testBridge.ts';
import { REJECTED_SESSION_WARNING, useAuth } from './AuthProvider.tsx';
import { DesktopSignIn } from './DesktopSignIn.tsx';
import { DesktopAuth } from './testAuth.tsx';
import { loopbackService, nodeHttpFetch, type Reply } from './testHttp.ts';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

let meReply: Reply = { status: 200, body: '{}' };
let service: Awaited<ReturnType<typeof loopbackService>>;
let bridge: ReturnType<typeof stubBridge> | null = null;

beforeAll(async () => {
  service = await loopbackService((_m, path) => (path === '/api/user/me' ? meReply : { status: 200, body: '{}' }));
});
afterAll(() => service.close());
afterEach(() => {
  cleanup();
  bridge?.remove();
  bridge = null;
  localStorage.clear();
  setServiceFetch(null);
  setApiToken(null);
  vi.restoreAllMocks();
});

const USER = { id: 'u1', name: 'Ana', email: 'ana@example.test', emailVerified: true };

function signedIn() {
  localStorage.setItem('qv-server-url', service.url);
  localStorage.setItem(
    'qv-desktop-session',
    JSON.stringify({ serverUrl: service.url, token: 'tok', userName: 'Ana', userEmail: null, userId: 'u1' }),
  );
  setServiceFetch(nodeHttpFetch);
  setApiBase(service.url);
  setApiToken('tok');
}

let seen: ReturnType<typeof useAuth> | null = null;
function Probe() {
  seen = useAuth();
  return <p data-testid="user">{seen.loading ? 'loading' : (seen.user?.name ?? 'nobody')}</p>;
}
const mount = () =>
  render(
    <DesktopAuth>
      <Probe />
    </DesktopAuth>,
  );

describe('AuthProvider refresh', () => {
  test.each([
    ['200', { status: 200, body: JSON.stringify(USER) }, 'Ana', true, true],
    ['401', { status: 401, body: '{"error":"Unauthorized"}' }, 'nobody', false, false],
    ['403', { status: 403, body: '{"error":"Forbidden"}' }, 'nobody', false, true],
    ['500', { status: 500, body: '' }, 'Cached', true, true],
  ] as const)('%s from /api/user/me', async (_name, reply, shown, keepsCache, keepsSession) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    signedIn();
    localStorage.setItem('qv:last-user', JSON.stringify({ id: 'u1', name: 'Cached', emailVerified: true }));
    meReply = reply;
    mount();
    expect(screen.getByTestId('user').textContent).toBe('Cached');
    await waitFor(() => expect(screen.getByTestId('user').textContent).toBe(shown));
    await waitFor(() => expect(localStorage.getItem('qv-desktop-session') !== null).toBe(keepsSession));
    expect(localStorage.getItem('qv:last-user') !== null).toBe(keepsCache);
    if (reply.status === 401) {
      expect(warn).toHaveBeenCalledWith(REJECTED_SESSION_WARNING);
      expect(getApiToken()).toBeNull();
      expect(service.requests.at(-1)).toMatchObject({ method: 'POST', path: '/api/auth/sign-out' });
    } else {
      expect(warn).not.toHaveBeenCalled();
    }
    if (reply.status === 200) expect(seen!.emailVerified).toBe(true);
  });

  test('a network failure keeps the cached user', async () => {
    signedIn();
    setServiceFetch(() => Promise.reject(new TypeError('network down')));
    localStorage.setItem('qv:last-user', JSON.stringify({ id: 'u1', name: 'Cached' }));
    mount();
    await waitFor(() => expect(seen!.loading).toBe(false));
    expect(screen.getByTestId('user').textContent).toBe('Cached');
    expect(localStorage.getItem('qv-desktop-session')).not.toBeNull();
  });

  test('signed out on the desktop: no request, the cache goes', async () => {
    localStorage.setItem('qv:last-user', JSON.stringify({ id: 'u1', name: 'Cached' }));
    const before = service.requests.length;
    mount();
    await waitFor(() => expect(screen.getByTestId('user').textContent).toBe('nobody'));
    expect(localStorage.getItem('qv:last-user')).toBeNull();
    expect(service.requests.length).toBe(before);
  });

  test('without a cache the first render is loading', () => {
    signedIn();
    setServiceFetch(() => new Promise(() => {}));
    mount();
    expect(screen.getByTestId('user').textContent).toBe('loading');
  });
});

describe('a session the service stops accepting', () => {
  /** A service that answers by bearer: each token's /api/user/me reply, held until released when asked. */
  function serviceByToken(replies: Record<string, () => Promise<Reply> | Reply>) {
    const calls: { path: string; token: string | null; method: string }[] = [];
    setServiceFetch(async (input, init = {}) => {
      const url = new URL(String(input));
      const auth = new Headers(init.headers).get('authorization');
      const token = auth ? auth.replace(/^Bearer /, '') : null;
      calls.push({ path: url.pathname, token, method: init.method ?? 'GET' });
      if (url.pathname !== '/api/user/me' && url.pathname !== '/api/workspaces') return new Response('{}', { status: 200 });
      const reply = await (replies[token ?? ''] ?? (() => ({ status: 401, body: '{"error":"Unauthorized"}' })))();
      return new Response(reply.body ?? '', { status: reply.status });
    });
    return calls;
  }

  function session(token: string) {
    saveDesktopSession({ serverUrl: service.url, token, userName: null, userEmail: null, userId: null });
    setApiToken(token);
  }

  test.each([
    ['a 401', { status: 401, body: '{"error":"Unauthorized"}' }],
    ['a 403', { status: 403, body: '{"error":"Forbidden"}' }],
    ['another account', { status: 200, body: JSON.stringify({ id: 'u9', name: 'Someone else' }) }],
  ] as const)('a late reply for an old session (%s) leaves the session signed in meanwhile alone', async (_n, late) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('qv-server-url', service.url);
    setApiBase(service.url);
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const calls = serviceByToken({
      old: async () => (await held, late),
      new: () => ({ status: 200, body: JSON.stringify(USER) }),
    });
    session('old');
    mount();
    await waitFor(() => expect(calls.some((c) => c.token === 'old')).toBe(true));

    // Signed out and in again while the old session's check is still out.
    session('new');
    await act(() => seen!.refresh());
    expect(screen.getByTestId('user').textContent).toBe('Ana');

    await act(async () => {
      release();
      await held;
    });
    await waitFor(() => expect(seen!.loading).toBe(false));
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(screen.getByTestId('user').textContent).toBe('Ana');
    expect(JSON.parse(localStorage.getItem('qv-desktop-session')!).token).toBe('new');
    expect(getApiToken()).toBe('new');
    expect(calls.filter((c) => c.path === '/api/auth/sign-out')).toEqual([]);
    expect(JSON.parse(localStorage.getItem('qv:last-user')!).id).toBe('u1');
    expect(warn).not.toHaveBeenCalled();
  });

  test('a 401 to any request checks the session; once the service rejects it the session is cleared and the sign-in screen can show', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('qv-server-url', service.url);
    setApiBase(service.url);
    let accepted = true;
    const calls = serviceByToken({ tok: () => (accepted ? { status: 200, body: JSON.stringify(USER) } : { status: 401, body: '{"error":"Unauthorized"}' }) });
    session('tok');
    mount();
    await waitFor(() => expect(screen.getByTestId('user').textContent).toBe('Ana'));

    accepted = false; // the service restarted and forgot its sessions
    await act(async () => {
      await serviceApi.listWorkspaces().catch(() => {});
    });
    await waitFor(() => expect(screen.getByTestId('user').textContent).toBe('nobody'));
    expect(localStorage.getItem('qv-desktop-session')).toBeNull();
    expect(localStorage.getItem('qv:last-user')).toBeNull();
    expect(getApiToken()).toBeNull();
    // One check, one sign-out of that token; the check's own 401 started no second one.
    expect(calls.filter((c) => c.path === '/api/user/me').length).toBe(2);
    expect(calls.filter((c) => c.path === '/api/auth/sign-out')).toMatchObject([{ token: 'tok', method: 'POST' }]);
  });

  test.each([
    ['the service is out of reach', 'network', 'Ana', true],
    ['the service still accepts the session', 'accepted', 'Ana', true],
    ['the service rejects the session', 'rejected', 'nobody', false],
  ] as const)('a refused relay connection checks the session: %s', async (_n, answer, shown, keepsSession) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('qv-server-url', service.url);
    setApiBase(service.url);
    let mode: string = 'accepted';
    const calls = serviceByToken({
      tok: () => {
        if (mode === 'network') throw new TypeError('network down');
        return mode === 'accepted' ? { status: 200, body: JSON.stringify(USER) } : { status: 401, body: '' };
      },
    });
    session('tok');
    mount();
    await waitFor(() => expect(screen.getByTestId('user').textContent).toBe('Ana'));
    mode = answer;
    act(() => doubtSession('tok'));
    await waitFor(() => expect(calls.filter((c) => c.path === '/api/user/me').length).toBe(2));
    await waitFor(() => expect(screen.getByTestId('user').textContent).toBe(shown));
    expect(localStorage.getItem('qv-desktop-session') !== null).toBe(keepsSession);
  });

  test('a doubt about a token that is not the stored session asks nothing', async () => {
    localStorage.setItem('qv-server-url', service.url);
    setApiBase(service.url);
    const calls = serviceByToken({ tok: () => ({ status: 200, body: JSON.stringify(USER) }) });
    session('tok');
    mount();
    await waitFor(() => expect(screen.getByTestId('user').textContent).toBe('Ana'));
    act(() => doubtSession('an-old-token'));
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(calls.filter((c) => c.path === '/api/user/me').length).toBe(1);
  });
});

describe('DesktopSignIn', () => {
  const renderScreen = () =>
    render(
      <DesktopAuth>
        <DesktopSignIn />
        <Probe />
      </DesktopAuth>,
    );

  test('its texts', () => {
    renderScreen();
    const text = document.body.textContent!;
    for (const part of [
      'Quorvane',
      'Sign in to open your workspaces. They sync to this device and keep working offline.',
      'Sign in in your browser',
      'Your browser opens the sign-in page, where your password manager works. When you finish there, this window signs in on its own.',
      'New here?',
      'Create an account on the web',
    ]) expect(text).toContain(part);
    expect(screen.queryByText('Nothing opened? Try again')).toBeNull();
  });

  test('busy while waiting, then signed in; the user context refreshes', async () => {
    localStorage.setItem('qv-server-url', service.url);
    setServiceFetch(nodeHttpFetch);
    meReply = { status: 200, body: JSON.stringify(USER) };
    let finish!: (v: unknown) => void;
    bridge = stubBridge({
      qv_oauth_listen: () => ({ port: 5000, state: 's' }),
      'plugin:shell|open': () => null,
      qv_oauth_await: () => new Promise((r) => (finish = r)),
      'plugin:path|resolve_directory': () => '/home/a',
    });
    renderScreen();
    await waitFor(() => expect(seen!.loading).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Sign in in your browser' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Waiting for your browser…' })).toBeTruthy());
    expect((screen.getByRole('button', { name: 'Waiting for your browser…' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Nothing opened? Try again')).toBeTruthy();
    await act(async () => finish({ token: 'tok-new' }));
    await waitFor(() => expect(screen.getByTestId('user').textContent).toBe('Ana'));
    expect(screen.getByRole('button', { name: 'Sign in in your browser' })).toBeTruthy();
    expect(JSON.parse(localStorage.getItem('qv-desktop-session')!).token).toBe('tok-new');
  });

  test.each([
    ['a native plain-text failure (the time-out)', () => Promise.reject('timed out waiting for the browser sign-in'), 'Could not sign in.'],
    ['an empty token', () => ({ token: '' }), 'No session token returned'],
  ])('%s shows its text', async (_n, awaitReply, shown) => {
    localStorage.setItem('qv-server-url', service.url);
    bridge = stubBridge({
      qv_oauth_listen: () => ({ port: 5000, state: 's' }),
      'plugin:shell|open': () => null,
      qv_oauth_await: awaitReply,
    });
    renderScreen();
    fireEvent.click(screen.getByRole('button', { name: 'Sign in in your browser' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(shown));
    expect(screen.getByRole('button', { name: 'Sign in in your browser' })).toBeTruthy();
  });

  test('"Create an account on the web" opens the register page in the browser', async () => {
    localStorage.setItem('qv-server-url', 'http://localhost:4000/');
    bridge = stubBridge({ 'plugin:shell|open': () => null });
    renderScreen();
    fireEvent.click(screen.getByRole('button', { name: /Create an account on the web/ }));
    await waitFor(() => expect(bridge!.calls).toEqual([['plugin:shell|open', { path: 'http://localhost:4000/register' }]]));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  test.each([
    ['sign-in', 'Sign in in your browser', "Couldn't open the browser to sign in: no method available for opening"],
    ['new account', /Create an account on the web/, "Couldn't open the browser to create an account: no method available for opening"],
  ])('a browser that cannot be opened shows why on the error line (%s)', async (_n, button, shown) => {
    localStorage.setItem('qv-server-url', service.url);
    bridge = stubBridge({
      qv_oauth_listen: () => ({ port: 5000, state: 's' }),
      'plugin:shell|open': () => Promise.reject('no method available for opening'),
      qv_oauth_cancel: () => null,
    });
    renderScreen();
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(shown));
    expect(screen.getByRole('button', { name: 'Sign in in your browser' })).toBeTruthy();
  });
});
