// @vitest-environment happy-dom
// The route table in a memory router, against the real devservice.
import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { act, useLayoutEffect, type ReactNode } from 'react';
import { MemoryRouter, useLocation, useNavigate } from 'react-router';
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { startDevService } from '../../../../../devservice/src/app.ts';
import type { DevService } from '../../../../../devservice/src/server.ts';
import { setApiBase, setApiToken, setServiceFetch } from '../../../shared/api/request.ts';
import { forgetDeviceIdentity, loadDeviceIdentity, saveDeviceIdentity } from '../../../shared/crypto/device-identity.ts';
import { httpKeyService } from '../../../shared/crypto/http-key-service.ts';
import { createIdentity } from '../../../shared/crypto/identity-envelope.ts';
import { setKeyServiceApi } from '../../../shared/crypto/service.ts';
import { initCrypto } from '../../../shared/crypto/sodium.ts';
import { AuthProvider } from '../../signin/AuthProvider.tsx';
import { nodeHttpFetch } from '../../signin/testHttp.ts';
import { PlatformContext } from '../PlatformContext.tsx';
import { stubBridge } from '../testBridge.ts';
import { resetThemeStore } from '../themes/themeStore.ts';
import { UpdaterProvider } from '../updater/UpdaterProvider.tsx';
import { AppRoutes } from './AppRoutes.tsx';
import { workspaceSettingsTarget } from './redirects.tsx';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

let svc: DevService;
let token = '';
let user: Record<string, unknown>;
let ids: { a: string; b: string };
let bridge: ReturnType<typeof stubBridge> | null = null;

beforeAll(async () => {
  svc = await startDevService();
  const post = (path: string, body: unknown, bearer?: string) =>
    nodeHttpFetch(`${svc.url}${path}`, {
      method: path.includes('preferences') ? 'PATCH' : 'POST',
      headers: { 'Content-Type': 'application/json', ...(bearer ? { Authorization: `Bearer ${bearer}` } : {}) },
      body: JSON.stringify(body),
    }).then((r) => r.json());
  token = (await post('/api/auth/sign-up/email', { name: 'Rae', email: 'rae@example.test', password: 'pw-test' })).token;
  const a = await post('/api/workspaces', { name: 'A' }, token);
  const b = await post('/api/workspaces', { name: 'B' }, token);
  ids = { a: a.id, b: b.id };
  await post('/api/user/preferences', { workspaceOrder: [b.id, a.id] }, token);
  user = await nodeHttpFetch(`${svc.url}/api/user/me`, { headers: { Authorization: `Bearer ${token}` } }).then((r) => r.json());
  // This device holds Rae's unlocked identity, so the encryption gate lets the routes through.
  await initCrypto();
  setKeyServiceApi(httpKeyService({ base: svc.url, token, fetch: nodeHttpFetch }));
  await createIdentity(String(user.id), 'routes passphrase', null);
});
afterAll(() => {
  setKeyServiceApi(null);
  return svc.close();
});
afterEach(() => {
  cleanup();
  bridge?.remove();
  bridge = null;
  vi.restoreAllMocks();
  localStorage.clear();
  resetThemeStore();
  setServiceFetch(null);
  setApiToken(null);
});

function signIn(serverUrl = svc.url) {
  localStorage.setItem('qv-server-url', serverUrl);
  localStorage.setItem('qv-desktop-session', JSON.stringify({ serverUrl, token, userName: 'Rae', userEmail: null, userId: user.id }));
  localStorage.setItem('qv:last-user', JSON.stringify(user));
  setServiceFetch(nodeHttpFetch);
  setApiBase(serverUrl);
  setApiToken(token);
}

let visits: { path: string; state: unknown }[] = [];
// Navigation renders in a transition, which may yield before it commits; a
// location counts once it is on screen, so it is noted after the commit.
function Where() {
  const location = useLocation();
  useLayoutEffect(() => {
    visits.push({ path: location.pathname + location.search, state: location.state });
  }, [location]);
  return null;
}
const here = () => visits.at(-1)!.path;

function mount(path: string, beside?: ReactNode) {
  visits = [];
  return render(
    <MemoryRouter initialEntries={[path]}>
      <PlatformContext.Provider value="desktop">
        <AuthProvider>
          <UpdaterProvider>
            <Where />
            {beside}
            <AppRoutes />
          </UpdaterProvider>
        </AuthProvider>
      </PlatformContext.Provider>
    </MemoryRouter>,
  );
}

const signInShown = () => expect(screen.getByRole('button', { name: 'Sign in in your browser' })).toBeTruthy();

describe('routes, signed out', () => {
  test.each(['/', '/w/abc', '/settings/about', '/help', '/new/workspace', '/builder'])('%s shows the sign-in screen', async (path) => {
    localStorage.setItem('qv-server-url', svc.url);
    mount(path);
    await waitFor(signInShown);
  });

  test.each(['/login', '/register', '/desktop-auth', '/gallery', '/nowhere'])('%s is not found', async (path) => {
    mount(path);
    await waitFor(() => expect(screen.getByRole('heading', { name: '404' })).toBeTruthy());
    expect(screen.getByText('Page not found.')).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Back to home' }).getAttribute('href')).toBe('/');
  });
});

describe('routes, signed in', () => {
  test('"/" opens the first workspace of the user order', async () => {
    signIn();
    mount('/');
    await waitFor(() => expect(here()).toBe(`/w/${ids.b}`));
    // The gate checks the device's identity before the routes show.
    await waitFor(() => expect(screen.getByTestId('workspace-id').textContent).toBe(ids.b));
  });

  test('a navigation that starts while "/" loads the list is not undone by its redirect', async () => {
    signIn();
    let requested = false;
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    setServiceFetch(async (input, init) => {
      const url = String(input instanceof Request ? input.url : input);
      if (!url.includes('/api/workspaces')) return nodeHttpFetch(input, init);
      requested = true;
      const reply = await nodeHttpFetch(input, init);
      const body = await reply.arrayBuffer();
      await held;
      return new Response(body, { status: reply.status, headers: reply.headers });
    });
    let go!: (to: string) => void;
    function Go() {
      go = useNavigate();
      return null;
    }
    mount('/', <Go />);
    await waitFor(() => expect(requested).toBe(true));
    // The deep link's navigation is still pending when the list arrives.
    go('/settings/about');
    release();
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 100));
    });
    expect(here()).toBe('/settings/about');
    expect(visits.some((visit) => visit.path.startsWith('/w/'))).toBe(false);
  });

  test('"/" with the service unreachable goes to the new-workspace page', async () => {
    signIn('http://127.0.0.1:9');
    mount('/');
    await waitFor(() => expect(here()).toBe('/new/workspace'));
    await waitFor(() => expect(document.querySelector('[data-screen="New workspace"]')).not.toBeNull());
  });

  // A restarted service forgets its sessions: the start-up finds the stored
  // one rejected, and the sign-in that follows must see the user's workspaces.
  test('"/" with a session the service forgot: after signing in again, the first workspace', async () => {
    signIn();
    localStorage.setItem('qv-desktop-session', JSON.stringify({ serverUrl: svc.url, token: 'forgotten', userName: 'Rae', userEmail: null, userId: user.id }));
    setApiToken('forgotten');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge = stubBridge({
      qv_oauth_listen: () => ({ port: 5000, state: 's' }),
      'plugin:shell|open': () => null,
      qv_oauth_await: () => ({ token }),
      'plugin:path|resolve_directory': () => '/home/rae',
    });
    mount('/');
    await waitFor(signInShown);
    await waitFor(() => expect(localStorage.getItem('qv-desktop-session')).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Sign in in your browser' }));
    await waitFor(() => expect(here()).toBe(`/w/${ids.b}`));
    expect(visits.map((v) => v.path)).not.toContain('/new/workspace');
  });

  test.each(['/w/home', '/w/blank/app/x'])('%s replaces itself with "/"', async (path) => {
    signIn('http://127.0.0.1:9');
    mount(path);
    await waitFor(() => expect(here()).toBe('/new/workspace'));
    expect(visits.map((v) => v.path)).toContain('/');
  });

  test.each([
    ['/w/abc/settings', '/settings/ws/abc/details', { fromWorkspace: 'abc' }],
    ['/w/abc/settings/sync', '/settings/ws/abc/details', { fromWorkspace: 'abc' }],
    ['/w/abc/settings/sharing', '/w/abc/people', { fromWorkspace: 'abc' }],
    ['/w/abc/settings/apps?x=1', '/w/abc/apps?x=1', { fromWorkspace: 'abc' }],
    ['/w/abc/settings/profile', '/settings/profile', { fromWorkspace: 'abc' }],
    ['/w/blank/settings/sharing', '/settings', null],
  ])('%s goes to %s', async (from, to, state) => {
    signIn();
    mount(from);
    await waitFor(() => expect(here()).toBe(to));
    expect(visits.at(-1)!.state ?? null).toEqual(state);
  });

  test.each([
    ['/library?ws=B&install=g1', '/w/B/apps/browse?fork=g1'],
    ['/library?tag=t&q=x', '/w/B/apps/browse?tag=t&q=x'],
    ['/builder?ws=A', '/w/A/apps'],
  ])('%s goes to %s', async (from, to) => {
    signIn();
    const real = (p: string) => p.replace('ws=B', `ws=${ids.b}`).replace('ws=A', `ws=${ids.a}`).replace('/w/B/', `/w/${ids.b}/`).replace('/w/A/', `/w/${ids.a}/`);
    mount(real(from));
    await waitFor(() => expect(here()).toBe(real(to)));
  });

  test('the workspace children and the settings pages render their screens', async () => {
    signIn();
    mount(`/w/${ids.a}/apps/notes/build`);
    await waitFor(() => expect(screen.getByTestId('workspace-id').textContent).toBe(ids.a));
    cleanup();
    mount('/settings/appearance');
    await waitFor(() => expect(screen.getByRole('heading', { name: 'Appearance' })).toBeTruthy());
    cleanup();
    mount('/settings/profile');
    await waitFor(() => expect(screen.getByRole('heading', { name: 'Profile' })).toBeTruthy());
    cleanup();
    mount('/settings/security');
    await waitFor(() => expect(screen.getByRole('heading', { name: 'Encryption' })).toBeTruthy());
    // The page's own, and the one of the sidebar's You list, open on the You pages.
    expect(screen.getAllByRole('button', { name: 'Sign out' })).toHaveLength(2);
    cleanup();
    mount(`/settings/ws/${ids.a}/encryption`);
    await waitFor(() => expect(screen.getByRole('heading', { name: 'Encryption access' })).toBeTruthy());
    cleanup();
    mount('/help');
    await waitFor(() => expect(document.querySelector('[data-screen="Docs"]')).not.toBeNull());
  });
});

describe('paths with line breaks', () => {
  test('a file route whose path holds line breaks reaches the workspace screen', async () => {
    signIn();
    const route = `/w/${ids.a}/f/names/line1%0Aline2%0D%0Aline3.md`;
    mount(route);
    await waitFor(() => expect(screen.getByTestId('workspace-id').textContent).toBe(ids.a), { timeout: 10_000 });
    expect(here()).toBe(route);
  });

  test('any other path with a line break shows the not-found page', async () => {
    mount('/nowhere%0Ahere');
    await waitFor(() => expect(screen.getByRole('heading', { name: '404' })).toBeTruthy());
  });
});

describe('the encryption gate in the routes', () => {
  test('a device without the identity shows the gate instead of the routes until it is unlocked', async () => {
    signIn();
    const held = await loadDeviceIdentity(String(user.id));
    await forgetDeviceIdentity(String(user.id));
    try {
      mount(`/w/${ids.a}`);
      await waitFor(() => expect(screen.getByRole('heading', { name: 'Unlock Quorvane' })).toBeTruthy());
      expect(screen.queryByTestId('workspace-id')).toBeNull();
      fireEvent.change(screen.getByLabelText('encryption passphrase'), { target: { value: 'routes passphrase' } });
      fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
      await waitFor(() => expect(screen.getByTestId('workspace-id').textContent).toBe(ids.a), { timeout: 10_000 });
    } finally {
      await saveDeviceIdentity(String(user.id), held!);
    }
  });
});

describe('workspaceSettingsTarget', () => {
  test.each([
    [undefined, 'apps', '', '/settings'],
    ['w1', 'build', '?a=b', '/w/w1/apps?a=b'],
    ['w1', null, '', '/settings/ws/w1/details'],
    ['w1', 'details', '', '/settings/ws/w1/details'],
    ['blank', 'details', '', '/settings'],
    ['w1', 'agents/x', '', '/settings/agents/x'],
  ])('%s + %s', (id, rest, search, target) => {
    expect(workspaceSettingsTarget(id, rest, search)).toBe(target);
  });
});
