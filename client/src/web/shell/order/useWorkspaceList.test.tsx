// @vitest-environment happy-dom
import { act, cleanup, render, renderHook, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { setApiBase, setApiToken, setServiceFetch } from '../../../shared/api/request.ts';
import { useAuth } from '../../signin/AuthProvider.tsx';
import { DesktopAuth } from '../../signin/testAuth.tsx';
import { loopbackService, nodeHttpFetch, type Reply } from '../../signin/testHttp.ts';
import { PlatformContext } from '../PlatformContext.tsx';
import { normalizeWorkspaceList, refreshWorkspaceLists, useWorkspaceList } from './useWorkspaceList.ts';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

let reply: Reply = { status: 200, body: '[]' };
let service: Awaited<ReturnType<typeof loopbackService>>;
beforeAll(async () => {
  service = await loopbackService(() => reply);
});
afterAll(() => service.close());
afterEach(() => {
  cleanup();
  localStorage.clear();
  setServiceFetch(null);
  setApiToken(null);
  vi.restoreAllMocks();
});

const list = (...ids: string[]) => JSON.stringify(ids.map((id) => ({ id, name: id.toUpperCase() })));
const ids = (items: { id: string }[]) => items.map((w) => w.id);

function useService() {
  setServiceFetch(nodeHttpFetch);
  setApiBase(service.url);
}

describe('useWorkspaceList', () => {
  test('normalises the service list', () => {
    expect(normalizeWorkspaceList([{ id: 'a' }, { id: 'b', name: 'B', slug: 's', canSync: false, memberCount: 2 }, { name: 'no id' }])).toEqual([
      { id: 'a', name: 'Workspace', slug: null, logo: null, role: null, canSync: true },
      { id: 'b', name: 'B', slug: 's', logo: null, role: null, canSync: false, memberCount: 2 },
    ]);
    expect(normalizeWorkspaceList({ workspaces: [{ id: 'x' }] }).map((w) => w.id)).toEqual(['x']);
    expect(normalizeWorkspaceList('junk')).toEqual([]);
  });

  test('shows the cache first, then the service list in the account order, adopted in an effect', async () => {
    useService();
    localStorage.setItem('qv:workspaces', list('c'));
    reply = { status: 200, body: list('a', 'b', 'c') };
    const changes = vi.fn();
    window.addEventListener('qv:order-change', changes);
    const prefs = { workspaceOrder: ['c', 'b'] };
    const firstRender: { order: string | null; ids: string[] }[] = [];
    function Probe() {
      const { workspaces } = useWorkspaceList(prefs);
      // What storage holds while rendering: the adoption has not happened yet on the first render.
      firstRender.push({ order: localStorage.getItem('qv-workspace-order'), ids: ids(workspaces) });
      return null;
    }
    render(<Probe />);
    expect(firstRender[0]).toEqual({ order: null, ids: ['c'] });
    await waitFor(() => expect(firstRender.at(-1)!.ids).toEqual(['c', 'b', 'a']));
    expect(localStorage.getItem('qv-workspace-order')).toBe('["c","b"]');
    expect(changes).toHaveBeenCalled();
    expect(JSON.parse(localStorage.getItem('qv:workspaces')!).map((w: { id: string }) => w.id)).toEqual(['a', 'b', 'c']);
    window.removeEventListener('qv:order-change', changes);
  });

  test('refreshWorkspaceLists fetches again; a failure keeps the list; an empty list falls back to the cache', async () => {
    useService();
    reply = { status: 200, body: list('a') };
    const { result } = renderHook(() => useWorkspaceList());
    await waitFor(() => expect(ids(result.current.workspaces)).toEqual(['a']));
    expect(result.current.loaded).toBe(true);
    reply = { status: 200, body: list('a', 'n') };
    await act(async () => refreshWorkspaceLists());
    await waitFor(() => expect(ids(result.current.workspaces)).toEqual(['a', 'n']));
    reply = { status: 500, body: '' };
    await act(async () => result.current.refresh());
    expect(ids(result.current.workspaces)).toEqual(['a', 'n']);
    cleanup();

    localStorage.setItem('qv:workspaces', list('cached'));
    reply = { status: 503, body: '' };
    const second = renderHook(() => useWorkspaceList());
    await waitFor(() => expect(second.result.current.loaded).toBe(true));
    expect(ids(second.result.current.workspaces)).toEqual(['cached']);
  });

  test('a list the service refused for a forgotten session is not taken as empty, and is asked for again after the next sign-in', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    useService();
    localStorage.setItem('qv-server-url', service.url);
    localStorage.setItem('qv-desktop-session', JSON.stringify({ serverUrl: service.url, token: 'forgotten', userName: null, userEmail: null, userId: 'u1' }));
    localStorage.setItem('qv:last-user', JSON.stringify({ id: 'u1', name: 'Ana' }));
    setApiToken('forgotten');
    reply = { status: 401, body: '{"error":"Unauthorized"}' };
    let seen!: { list: ReturnType<typeof useWorkspaceList>; auth: ReturnType<typeof useAuth> };
    function Probe() {
      seen = { list: useWorkspaceList(), auth: useAuth() };
      return null;
    }
    render(
      <DesktopAuth>
        <Probe />
      </DesktopAuth>,
    );
    await waitFor(() => expect(localStorage.getItem('qv-desktop-session')).toBeNull());
    expect(seen.auth.user).toBeNull();
    expect(seen.list.loaded).toBe(false);

    // The next sign-in stores a new session and refreshes the user context.
    reply = { status: 200, body: list('a', 'b') };
    localStorage.setItem('qv-desktop-session', JSON.stringify({ serverUrl: service.url, token: 'fresh', userName: null, userEmail: null, userId: 'u1' }));
    setApiToken('fresh');
    const before = service.requests.length;
    await act(async () => seen.auth.refresh());
    await waitFor(() => expect(ids(seen.list.workspaces)).toEqual(['a', 'b']));
    expect(seen.list.loaded).toBe(true);
    expect(service.requests.slice(before).some((r) => r.path === '/api/workspaces' && r.headers.authorization === 'Bearer fresh')).toBe(true);
  });

  test('a change of the stored order re-sorts every list', async () => {
    useService();
    reply = { status: 200, body: list('a', 'b') };
    const { result } = renderHook(() => useWorkspaceList());
    await waitFor(() => expect(ids(result.current.workspaces)).toEqual(['a', 'b']));
    const { setWorkspaceOrder } = await import('./workspaceOrder.ts');
    act(() => setWorkspaceOrder(['b']));
    expect(ids(result.current.workspaces)).toEqual(['b', 'a']);
  });
});
