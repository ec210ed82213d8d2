// The workspace screen as a frame: it publishes its toolbar and drop handlers
// to the surface, shows the banners in their order, and puts the page the
// route names into the content pane.
import { useCallback, useEffect, useMemo, type ReactNode } from 'react';
import { useLocation } from 'react-router';
import { WorkspaceFileScreen } from '../editor/WorkspaceFileScreen.tsx';
import { useLiveWorkspace } from '../workspace/liveWorkspaces.ts';
import { WorkspaceEncryptionTestPage, WorkspaceSyncDiagnosticsPage, WorkspaceVerificationPage } from '../diagnostics/WorkspaceOperatorPages.tsx';
import { RoutedAppFrame, requestedVersion } from '../frames/RoutedAppFrame.tsx';
import type { RecordHub } from '../../shared/apps/installed-apps.ts';
import { EmptyAppPage, useEmptyAppVersion } from '../apps/EmptyAppPage.tsx';
import { ImportDialogs, useDropImport } from '../files/ImportDialogs.tsx';
import { peerFilesOf } from '../files/peers.ts';
import { SharedFilesPage } from '../files/SharedFilesPage.tsx';
import { useMoveIntoApp } from '../files/MoveIntoApp.tsx';
import { serviceScopesApi } from '../../shared/apps/scope-cache.ts';
import { PeopleScreen } from '../people/PeopleScreen.tsx';
import { useFileOperations } from '../files/useFileOperations.tsx';
import { isHiddenPath } from '../files/userFiles.ts';
import { appRecentId, fileRecentId, recordRecent } from '../palette/recents.ts';
import { HomeScreen, UsageScreen, WorkspaceDocs } from '../home/homeScreens.tsx';
import { useOnline } from './useOnline.ts';
import { AppShell, type AppShellInputs } from './AppShell.tsx';
import { Banners } from './Banners.tsx';
import { useSurface } from './surfaceContext.ts';
import { parseWorkspacePath } from './workspacePath.ts';
import { AppsRoute } from '../apps/AppsRoute.tsx';

const visuallyHidden = { position: 'absolute', width: 1, height: 1, overflow: 'hidden', clip: 'rect(0 0 0 0)', whiteSpace: 'nowrap' } as const;

export function WorkspaceView() {
  const { pathname, search } = useLocation();
  const place = parseWorkspacePath(pathname);
  const wsId = place?.wsId ?? '';
  const live = useLiveWorkspace(wsId || null);
  const surface = useSurface();
  const online = useOnline();
  const files = useMemo(() => live?.files ?? [], [live?.files]);
  const fileOps = live?.encReady ? live.fileOps : null;
  const routePrefix = `/w/${encodeURIComponent(wsId)}`;
  const selectedPath = place?.selectedPath ?? null;
  const appName = place?.appName ?? null;
  const sync = (live?.sync ?? null) as (Record<string, unknown> & { connected: boolean }) | null;
  const recordHub = live?.encReady && sync && 'doc' in sync ? (sync as unknown as RecordHub) : null;
  const emptyApp = useEmptyAppVersion(appName ? recordHub : null, appName ?? '', requestedVersion(search));

  const ops = useFileOperations({
    wsId, files, fileOps, routePrefix, selectedPath, enc: live?.encValue ?? null,
    localDiskPath: (live?.workspace?.localPath as string | null | undefined) ?? null,
  });
  const drop = useDropImport({ fileOps });
  const role = live?.workspace?.role;
  const move = useMoveIntoApp({
    workspace: recordHub ? { id: wsId, key: live?.encValue?.orgKey ?? null, api: serviceScopesApi, hub: recordHub } : null,
    files: fileOps, apps: live?.apps ?? [], admin: role === 'owner' || role === 'admin',
  });

  useEffect(() => {
    if (selectedPath && !isHiddenPath(selectedPath)) recordRecent(wsId, fileRecentId(selectedPath));
  }, [wsId, selectedPath]);
  useEffect(() => {
    if (appName) recordRecent(wsId, appRecentId(appName));
  }, [wsId, appName]);

  // Peers see which file this window has open.
  const awareness = sync?.awareness as { setLocalStateField?: (k: string, v: unknown) => void } | undefined;
  const marker = sync?.activeFileMarker as ((path: string) => string) | undefined;
  // The marker of a path gives it a file id, so only a file that exists gets one: a route to a deleted file creates nothing.
  const selectedExists = !!selectedPath && files.some((e) => e.path === selectedPath);
  useEffect(() => {
    if (!awareness?.setLocalStateField) return;
    awareness.setLocalStateField('activeFile', selectedPath && selectedExists && marker ? marker(selectedPath) : null);
  }, [awareness, marker, selectedPath, selectedExists]);

  const { setCreateFile, publish } = surface;
  const { createFileFromPalette } = ops;
  useEffect(() => {
    if (!fileOps) return;
    setCreateFile((path) => void createFileFromPalette(path));
    return () => setCreateFile(null);
  }, [fileOps, createFileFromPalette, setCreateFile]);

  const { onDragEnter, onDragOver, onDragLeave, onDrop, isDragging } = drop;
  const dropOnto = useCallback((e: React.DragEvent) => void onDrop(e), [onDrop]);
  const layout = useMemo<AppShellInputs>(
    () => ({ onDragEnter, onDragOver, onDragLeave, onDrop: dropOnto, isDragging }),
    [onDragEnter, onDragOver, onDragLeave, dropOnto, isDragging],
  );
  useEffect(() => {
    if (surface.active) publish(layout);
  }, [surface.active, publish, layout]);
  // Leaving the workspace screen takes its drop handlers along.
  useEffect(() => () => publish({}), [publish]);

  const peerFiles = useMemo(() => peerFilesOf(sync as never), [sync]);

  let content: ReactNode;
  // An app and the Build screen fill what the banners leave of the pane; every other screen grows and scrolls.
  let fillsPane = false;
  if (!place) content = null;
  else if (place.isDocs) content = <WorkspaceDocs />;
  else if (place.appsView) {
    content = <AppsRoute wsId={wsId} view={place.appsView} />;
    // The Build screen lays its panes out in the whole pane.
    fillsPane = place.appsView.view === 'build';
  }
  else if (place.isPeople) content = <PeopleScreen wsId={wsId} />;
  else if (place.isShared) content = <SharedFilesPage ops={ops} files={files} tree={live?.fileTree} routePrefix={routePrefix} selectedPath={selectedPath} peerFiles={peerFiles} ready={!!fileOps} move={move} />;
  else if (place.isDiagnostics) content = <WorkspaceSyncDiagnosticsPage wsId={wsId} />;
  else if (place.isUsage) content = <UsageScreen wsId={wsId} />;
  else if (place.isE2eeTest) content = <WorkspaceEncryptionTestPage wsId={wsId} />;
  else if (place.isE2eeVerify) content = <WorkspaceVerificationPage wsId={wsId} />;
  else if (appName && emptyApp) {
    content = <EmptyAppPage workspaceId={wsId} workspaceName={live?.workspace?.name ?? ''} appName={appName} entry={live?.apps.find((a) => a.name === appName) ?? null} />;
  }
  else if (appName) {
    content = <RoutedAppFrame wsId={wsId} appName={appName} />;
    fillsPane = true;
  }
  else if (selectedPath) content = <WorkspaceFileScreen wsId={wsId} path={selectedPath} ops={ops} />;
  else content = <HomeScreen wsId={wsId} onNewFile={() => ops.setShowNewFile(true)} />;

  const frame = (
    <div data-screen="WorkspaceView" style={{ display: 'flex', flexDirection: 'column', ...(fillsPane ? { height: '100%' } : { minHeight: '100%' }) }}>
      <span style={visuallyHidden} data-testid="sync-state">{sync?.connected ? 'Synced' : 'Connecting…'}</span>
      <span style={visuallyHidden} data-testid="workspace-id">{wsId}</span>
      <Banners sync={sync} online={online} />
      <div style={fillsPane ? { flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' } : { flex: 1 }}>{content}</div>
      <ImportDialogs drop={drop} workspaceName={live?.workspace?.name ?? 'Workspace'} />
      {ops.dialogs}
    </div>
  );
  // Outside a surface the screen draws its own shell.
  return surface.active ? frame : <AppShell {...layout}>{frame}</AppShell>;
}
