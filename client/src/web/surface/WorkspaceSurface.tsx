// The layout route around every signed-in screen: keeps the sidebar mounted
// while the content changes, owns the workspace keys and the jump palette,
// and draws the shell with what the screen inside publishes.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Link, Outlet, useLocation, useNavigate } from 'react-router';
import { Search } from 'lucide-react';
import { useAuth } from '../signin/AuthProvider.tsx';
import { readSyncFolder, workspaceFolder } from '../shell/folders.ts';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { ProductMark } from '../shell/ProductMark.tsx';
import { APP_ORDER_CHANGE_EVENT } from '../shell/order/appOrder.ts';
import { readAppGroups, readAppHidden, readAppOrder } from '../shell/order/appOrder.ts';
import { useWorkspaceList } from '../shell/order/useWorkspaceList.ts';
import { ORDER_CHANGE_EVENT, readHiddenWorkspaces, readWorkspaceOrder, visibleWorkspaces } from '../shell/order/workspaceOrder.ts';
import { JumpPalette } from '../palette/JumpPalette.tsx';
import { OperatorHeaderIcons } from '../diagnostics/OperatorHeaderIcons.tsx';
import { useLiveSyncSnapshot, useLiveWorkspace, workspaceSyncStatus } from '../workspace/liveWorkspaces.ts';
import { routedWorkspaceId } from '../workspace/recentHosts.ts';
import { useOnline } from './useOnline.ts';
import { AppShell, type AppShellInputs } from './AppShell.tsx';
import { matches, NARROW_QUERY, storedSidebarCollapsed, storedSidebarWidth, storeSidebarCollapsed, storeSidebarWidth } from './layout.ts';
import { isCommandKey, workspaceKeyIndex } from './shortcuts.ts';
import { sameLayout, SurfaceContext, type SurfaceContextValue } from './surfaceContext.ts';
import { WorkspaceSidebar } from './WorkspaceSidebar.tsx';
import { currentWorkspaceId, folderLabel, rowOf, settingsWorkspaceId, type WorkspaceRow } from './workspaceRows.ts';

/** The account's order, hidden lists and groups, adopted whenever the preferences object changes. */
function useAdoptedPreferences(preferences: Record<string, unknown> | undefined, wsId: string | null): string[] {
  const [hidden, setHidden] = useState<string[]>(() => readHiddenWorkspaces());
  useEffect(() => {
    readWorkspaceOrder(preferences);
    setHidden(readHiddenWorkspaces(preferences));
    window.dispatchEvent(new Event(ORDER_CHANGE_EVENT));
    if (wsId) {
      readAppOrder(preferences, wsId);
      readAppHidden(preferences, wsId);
      readAppGroups(preferences, wsId);
    }
    window.dispatchEvent(new Event(APP_ORDER_CHANGE_EVENT));
    // Only a new preferences object is adopted; the workspace follows along with it.
  }, [preferences]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    const reread = () => setHidden(readHiddenWorkspaces());
    window.addEventListener(ORDER_CHANGE_EVENT, reread);
    return () => window.removeEventListener(ORDER_CHANGE_EVENT, reread);
  }, []);
  return hidden;
}

function JumpBox({ onOpen }: { onOpen: () => void }) {
  return (
    <button type="button" className="qv-jump-box" onClick={onOpen} aria-label="Jump to…">
      <Search size={13} />
      <span style={{ flex: 1, textAlign: 'left' }}>Jump to…</span>
      <span className="qv-side-hint">⌘K</span>
    </button>
  );
}

export function WorkspaceSurface() {
  const { user } = useAuth();
  const platform = usePlatform();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const preferences = user?.preferences as Record<string, unknown> | undefined;
  const { workspaces: listed } = useWorkspaceList(preferences);
  const routedId = pathname.startsWith('/w/') ? routedWorkspaceId(pathname) : null;
  const settingsId = settingsWorkspaceId(pathname);
  const hidden = useAdoptedPreferences(preferences, routedId ?? settingsId);
  const online = useOnline();
  const snapshot = useLiveSyncSnapshot();
  const remembered = useRef<string | null>(null);

  const rows = useMemo<WorkspaceRow[]>(() => {
    const visible = visibleWorkspaces(listed, { order: [], hidden });
    const statuses = workspaceSyncStatus(visible.map((w) => ({ ids: [w.id], canSync: w.canSync })), online, snapshot);
    return visible.map((w, i) => rowOf(w, statuses[i]));
  }, [listed, hidden, online, snapshot]);

  const currentId = currentWorkspaceId(rows, routedId, settingsId, remembered.current);
  if (routedId) remembered.current = routedId;
  const liveCurrent = useLiveWorkspace(currentId);
  const current = useMemo<WorkspaceRow | null>(() => {
    if (!currentId) return null;
    const row = rows.find((r) => r.id === currentId);
    if (row) return row;
    // A hidden workspace opened by link is still the current one.
    const item = listed.find((w) => w.id === currentId);
    // Until the list has it, the workspace's own record names the row.
    const known = item ?? { id: currentId, name: liveCurrent?.workspace?.name ?? 'Workspace', slug: null, logo: null, role: null, canSync: true };
    const [status] = workspaceSyncStatus([{ ids: [known.id], canSync: known.canSync }], online, snapshot);
    return rowOf(known, status);
  }, [currentId, rows, listed, online, snapshot, liveCurrent?.workspace?.name]);

  const folderFor = useCallback(
    (row: WorkspaceRow) => (platform === 'desktop' && readSyncFolder() ? folderLabel(workspaceFolder(row.id, row.name)) : null),
    [platform],
  );

  // Sidebar state lives here, so it survives every change of content.
  const [leftWidth, setLeftWidth] = useState(storedSidebarWidth);
  const [leftCollapsed, setLeftCollapsed] = useState(() => storedSidebarCollapsed(matches(NARROW_QUERY)));
  const toggleLeft = useCallback(() => {
    setLeftCollapsed((was) => {
      storeSidebarCollapsed(!was);
      return !was;
    });
  }, []);
  const resizeLeft = useCallback((width: number) => {
    setLeftWidth(width);
    storeSidebarWidth(width);
  }, []);

  const [paletteOpen, setPaletteOpen] = useState(false);
  const [searchTick, setSearchTick] = useState(0);
  const openSearch = useCallback(() => {
    setSearchTick((t) => t + 1);
    setPaletteOpen(true);
  }, []);
  const [createFile, setCreateFileState] = useState<{ run: (path: string) => void } | null>(null);
  const setCreateFile = useCallback((run: ((path: string) => void) | null) => setCreateFileState(run ? { run } : null), []);

  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const index = workspaceKeyIndex(e, rowsRef.current.length);
      if (index !== null) {
        e.preventDefault();
        navigate(`/w/${encodeURIComponent(rowsRef.current[index].id)}`);
      } else if (isCommandKey(e, 'k') && currentIdRef.current) {
        e.preventDefault();
        setPaletteOpen((open) => !open);
      } else if (isCommandKey(e, 'b') && !e.shiftKey) {
        e.preventDefault();
        toggleLeft();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [navigate, toggleLeft]);
  const currentIdRef = useRef(currentId);
  currentIdRef.current = currentId;

  const [published, setPublished] = useState<AppShellInputs | null>(null);
  const publish = useCallback((layout: AppShellInputs) => setPublished((prev) => (sameLayout(prev, layout) ? prev : layout)), []);
  const liveSyncStatus = current?.syncStatus ?? null;
  const context = useMemo<SurfaceContextValue>(
    () => ({ active: true, publish, workspaceSyncStatus: liveSyncStatus, searchTick, openSearch, setCreateFile }),
    [publish, liveSyncStatus, searchTick, openSearch, setCreateFile],
  );
  const prefix = currentId ? `/w/${encodeURIComponent(currentId)}` : '/';
  const { contentKey: _key, contentAnimates: _animates, ...layout } = published ?? {};

  return (
    <SurfaceContext.Provider value={context}>
      <AppShell
        headerLeft={(
          <Link to={prefix} style={{ display: 'inline-flex', alignItems: 'center', gap: 6, color: 'var(--qv-fg)', textDecoration: 'none', fontWeight: 600 }}>
            <ProductMark size={15} /> Quorvane
          </Link>
        )}
        headerCenter={currentId ? <JumpBox onOpen={openSearch} /> : undefined}
        headerRight={<OperatorHeaderIcons wsId={currentId} />}
        {...layout}
        sidebar={(
          <WorkspaceSidebar
            current={current}
            workspaces={rows}
            folderFor={folderFor}
            onOpenSearch={openSearch}
            onNewWorkspace={() => navigate('/new/workspace')}
          />
        )}
        leftWidth={leftWidth}
        leftCollapsed={leftCollapsed}
        onToggleLeft={toggleLeft}
        onLeftResize={resizeLeft}
      >
        <Outlet />
      </AppShell>
      {paletteOpen && currentId && (
        <JumpPalette
          wsId={currentId}
          files={liveCurrent?.files ?? []}
          apps={liveCurrent?.apps ?? []}
          routePrefix={prefix}
          workspaces={[{ id: currentId, name: current?.name ?? 'Workspace' }]}
          onClose={() => setPaletteOpen(false)}
          onCreateFile={createFile?.run}
        />
      )}
    </SurfaceContext.Provider>
  );
}
