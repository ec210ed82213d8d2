// The workspace screen as a frame: it publishes its toolbar and drop handlers
// to the surface, shows the banners in their order, and puts the page the
// route names into the content pane.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { useLocation } from 'react-router';
import { FileText } from 'lucide-react';
import { isBlobEntry } from '../../shared/files/blob-paths.ts';
import { useLiveWorkspace } from '../workspace/liveWorkspaces.ts';
import { ImportDialogs, useDropImport } from '../files/ImportDialogs.tsx';
import { peerFilesOf } from '../files/peers.ts';
import { SharedFilesPage } from '../files/SharedFilesPage.tsx';
import { useFileOperations } from '../files/useFileOperations.tsx';
import { isHiddenPath } from '../files/userFiles.ts';
import { appRecentId, fileRecentId, recordRecent } from '../palette/recents.ts';
import { useOnline } from './useOnline.ts';
import { AppShell, type AppShellInputs } from './AppShell.tsx';
import { Banners } from './Banners.tsx';
import { useSurface } from './surfaceContext.ts';
import { parseWorkspacePath } from './workspacePath.ts';

const visuallyHidden = { position: 'absolute', width: 1, height: 1, overflow: 'hidden', clip: 'rect(0 0 0 0)', whiteSpace: 'nowrap' } as const;

/** Pages whose own screens come later: each names itself. */
function StandIn({ screen, children }: { screen: string; children?: ReactNode }) {
  return (
    <div data-screen={screen} style={{ padding: '28px 32px', color: 'var(--qv-fg-2)' }}>
      <h1 style={{ margin: '0 0 8px', fontSize: 18, fontWeight: 600, color: 'var(--qv-fg)' }}>{screen}</h1>
      {children}
    </div>
  );
}

/** The open file until the viewers arrive: its path and text. */
function OpenFile({ path, exists, read, isBlob }: { path: string; exists: boolean; read: (() => Promise<string>) | null; isBlob: boolean }) {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    setText(null);
    if (!read || !exists || isBlob) return;
    let live = true;
    read().then((t) => live && setText(t), () => live && setText(''));
    return () => {
      live = false;
    };
  }, [path, read, exists, isBlob]);
  return (
    <div data-screen="OpenFile" data-path={path} style={{ padding: '20px 32px', fontFamily: 'var(--qv-sans)' }}>
      <h1 style={{ display: 'flex', alignItems: 'center', gap: 8, margin: '0 0 14px', fontSize: 16, fontWeight: 600, color: 'var(--qv-fg)' }}>
        <FileText size={17} style={{ color: 'var(--qv-fg-3)' }} />
        <span style={{ fontFamily: 'var(--qv-mono)', fontSize: 14, overflowWrap: 'anywhere' }}>{path}</span>
      </h1>
      {!exists ? (
        <p style={{ color: 'var(--qv-fg-3)' }}>This file does not exist (any more).</p>
      ) : isBlob ? (
        <p style={{ color: 'var(--qv-fg-3)' }}>A binary file.</p>
      ) : text === null ? (
        <p style={{ color: 'var(--qv-fg-3)' }}>Loading…</p>
      ) : text === '' ? (
        <p style={{ color: 'var(--qv-fg-3)' }}>Empty file.</p>
      ) : (
        <pre style={{ margin: 0, whiteSpace: 'pre-wrap', fontFamily: 'var(--qv-mono)', fontSize: 'var(--qv-fz-mono)', color: 'var(--qv-fg)' }}>{text}</pre>
      )}
    </div>
  );
}

export function WorkspaceView() {
  const { pathname } = useLocation();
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

  const ops = useFileOperations({
    wsId, files, fileOps, routePrefix, selectedPath, enc: live?.encValue ?? null,
    localDiskPath: (live?.workspace?.localPath as string | null | undefined) ?? null,
  });
  const drop = useDropImport({ fileOps });

  useEffect(() => {
    if (selectedPath && !isHiddenPath(selectedPath)) recordRecent(wsId, fileRecentId(selectedPath));
  }, [wsId, selectedPath]);
  useEffect(() => {
    if (appName) recordRecent(wsId, appRecentId(appName));
  }, [wsId, appName]);

  // Peers see which file this window has open.
  const awareness = sync?.awareness as { setLocalStateField?: (k: string, v: unknown) => void } | undefined;
  const marker = sync?.activeFileMarker as ((path: string) => string) | undefined;
  useEffect(() => {
    if (!awareness?.setLocalStateField) return;
    awareness.setLocalStateField('activeFile', selectedPath && marker ? marker(selectedPath) : null);
  }, [awareness, marker, selectedPath]);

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
  const entry = selectedPath ? files.find((e) => e.path === selectedPath) : undefined;
  const readSelected = useMemo(() => (fileOps && selectedPath ? () => fileOps.readFile(selectedPath) : null), [fileOps, selectedPath]);

  let content: ReactNode;
  if (!place) content = null;
  else if (place.isDocs) content = <StandIn screen="Docs" />;
  else if (place.appsView) content = <StandIn screen="Apps" />;
  else if (place.isPeople) content = <StandIn screen="People" />;
  else if (place.isShared) content = <SharedFilesPage ops={ops} files={files} routePrefix={routePrefix} selectedPath={selectedPath} peerFiles={peerFiles} ready={!!fileOps} />;
  else if (place.isDiagnostics) content = <StandIn screen="Sync diagnostics" />;
  else if (place.isUsage) content = <StandIn screen="Usage" />;
  else if (place.isE2eeTest || place.isE2eeVerify) content = <StandIn screen="Not available.">Not available.</StandIn>;
  else if (appName) content = <StandIn screen="App">{appName}</StandIn>;
  else if (place.isSettings) content = <StandIn screen="Settings" />;
  else if (selectedPath) content = <OpenFile path={selectedPath} exists={!!entry} read={readSelected} isBlob={!!entry && isBlobEntry(selectedPath, entry.kind)} />;
  else content = <StandIn screen="Workspace home">{live?.workspace?.name ?? null}</StandIn>;

  const frame = (
    <div data-screen="WorkspaceView" style={{ display: 'flex', flexDirection: 'column', minHeight: '100%' }}>
      <span style={visuallyHidden} data-testid="sync-state">{sync?.connected ? 'Synced' : 'Connecting…'}</span>
      <span style={visuallyHidden} data-testid="workspace-id">{wsId}</span>
      <Banners sync={sync} online={online} />
      <div style={{ flex: 1 }}>{content}</div>
      <ImportDialogs drop={drop} workspaceName={live?.workspace?.name ?? 'Workspace'} />
      {ops.dialogs}
    </div>
  );
  // Outside a surface the screen draws its own shell.
  return surface.active ? frame : <AppShell {...layout}>{frame}</AppShell>;
}
