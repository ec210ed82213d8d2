// The workspace list that the sidebar, the switcher, the settings and the
// home redirect read: the cached list at once, the service's when it arrives.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import { serviceApi } from '../../../shared/api/serviceApi.ts';
import { cacheWorkspaceList, cachedWorkspaceList } from '../../../shared/persistence/localPersistence.ts';
import { useAuth } from '../../signin/AuthProvider.tsx';
import { ORDER_CHANGE_EVENT, orderById, readWorkspaceOrder, workspaceOrderFrom, type Preferences } from './workspaceOrder.ts';

export interface WorkspaceListItem {
  id: string;
  name: string;
  slug: string | null;
  logo: string | null;
  memberCount?: number;
  role: string | null;
  canSync: boolean;
}

export function normalizeWorkspaceList(reply: unknown): WorkspaceListItem[] {
  const list = Array.isArray(reply) ? reply : (reply as { workspaces?: unknown })?.workspaces;
  if (!Array.isArray(list)) return [];
  return list
    .filter((w) => w && typeof w === 'object' && typeof w.id === 'string' && w.id !== '')
    .map((w) => {
      const item: WorkspaceListItem = {
        id: w.id,
        name: typeof w.name === 'string' && w.name !== '' ? w.name : 'Workspace',
        slug: w.slug ?? null,
        logo: w.logo ?? null,
        role: w.role ?? null,
        canSync: w.canSync !== false,
      };
      if (typeof w.memberCount === 'number') item.memberCount = w.memberCount;
      return item;
    });
}

/**
 * The service no longer knows the session (it restarted, or the session was
 * signed out elsewhere): the reply says nothing about the user's workspaces,
 * and the user context is about to ask for a new sign-in.
 */
export function sessionRejected(err: unknown): boolean {
  return (err as { status?: unknown } | null)?.status === 401;
}

const mountedRefreshers = new Set<() => Promise<void>>();

/** Every mounted list fetches again (after a workspace was created, renamed, deleted…). */
export function refreshWorkspaceLists(): void {
  for (const refresh of mountedRefreshers) void refresh();
}

export function useWorkspaceList(preferences?: Preferences): {
  workspaces: WorkspaceListItem[];
  refresh: () => Promise<void>;
  lastFetchRef: MutableRefObject<number>;
  /** True once the first fetch of this hook has ended, whatever its outcome. */
  loaded: boolean;
} {
  const [fetched, setFetched] = useState<WorkspaceListItem[]>(() => normalizeWorkspaceList(cachedWorkspaceList()));
  const [order, setOrder] = useState<string[]>(() => workspaceOrderFrom(preferences));
  const lastFetchRef = useRef(0);
  const [loaded, setLoaded] = useState(false);
  const live = useRef(true);
  const rejected = useRef(false);
  const signedIn = useAuth().user !== null;

  // The account's order is adopted (stored, announced) here, never during render.
  useEffect(() => {
    setOrder(readWorkspaceOrder(preferences));
  }, [preferences]);

  useEffect(() => {
    const reread = () => setOrder(readWorkspaceOrder());
    window.addEventListener(ORDER_CHANGE_EVENT, reread);
    return () => window.removeEventListener(ORDER_CHANGE_EVENT, reread);
  }, []);

  const refresh = useCallback(async () => {
    try {
      const reply = await serviceApi.listWorkspaces();
      const list = normalizeWorkspaceList(reply);
      cacheWorkspaceList(list);
      lastFetchRef.current = Date.now();
      if (live.current) setFetched(list);
    } catch (err) {
      if (sessionRejected(err)) {
        rejected.current = true;
        return;
      }
      if (live.current) setFetched((prev) => (prev.length > 0 ? prev : normalizeWorkspaceList(cachedWorkspaceList())));
    }
    if (live.current) setLoaded(true);
  }, []);

  useEffect(() => {
    live.current = true;
    mountedRefreshers.add(refresh);
    void refresh();
    return () => {
      live.current = false;
      mountedRefreshers.delete(refresh);
    };
  }, [refresh]);

  // The list the rejected session could not fetch, asked for again with the
  // session of the next sign-in.
  useEffect(() => {
    if (!signedIn || !rejected.current) return;
    rejected.current = false;
    void refresh();
  }, [signedIn, refresh]);

  return { workspaces: orderById(fetched, order), refresh, lastFetchRef, loaded };
}
