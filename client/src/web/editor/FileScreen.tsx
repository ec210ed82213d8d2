// The content pane of a selected file: the header and the view its entry
// calls for. A path with no entry in the loaded file list is "not found" and
// nothing is opened, because opening a text file's document would create it.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import type * as awarenessProtocol from 'y-protocols/awareness';
import * as Y from 'yjs';
import { readBlobCached } from '../../shared/blobs/blob-cache.ts';
import { isAppCodePath, isBlobEntry } from '../../shared/files/blob-paths.ts';
import { applyDiff } from '../../shared/files/text-diff.ts';
import type { WorkspaceFiles } from '../../shared/files/workspace-files.ts';
import { fileMetaMap } from '../../shared/files/workspace-meta.ts';
import { downloadWorkspaceFile } from '../files/download.ts';
import { peerFilesOf } from '../files/peers.ts';
import { lastSegment } from '../files/pathCheck.ts';
import { FileHistoryView, type HistoryEnc } from '../history/FileHistoryView.tsx';
import type { HistoryApi } from '../history/historySource.ts';
import type { LinkOpener } from '../markdown/MarkdownContent.tsx';
import { usePlatform } from '../shell/PlatformContext.tsx';
import type { WorkspaceHub } from '../sync/useSync.ts';
import type { FileAction } from './FileActions.tsx';
import { FileHeader, type FileMode, type HeaderOps } from './FileHeader.tsx';
import { BlobViewer, MediaViewer, ReadOnlyTextViewer } from './FileViewers.tsx';
import type { SaveStatus } from './saveStatus.ts';
import { TextFileEditor } from './TextFileEditor.tsx';
import { TYPE_AHEAD_MS } from './typeAhead.ts';
import type { BlobReader } from './useFileBytes.ts';
import { chooseView, isReadOnlyAppPath, opensText } from './viewChoice.ts';
import './editor.css';

/** What the screen needs of the workspace's hub. */
export type FileHub = Pick<
  WorkspaceHub,
  'doc' | 'workspaceLoaded' | 'awareness' | 'subscribeFile' | 'unsubscribeFile' | 'subscribeFileAwareness' | 'activeFileMarker'
> & Partial<Pick<WorkspaceHub, 'peers' | 'resolveActiveFile' | 'whenFileCaughtUp'>>;

export interface FileScreenProps {
  workspaceId: string;
  path: string;
  hub: FileHub;
  fileOps: WorkspaceFiles | null;
  enc: HistoryEnc | null;
  /** The workspace's folder on this desktop, if it has one. */
  localPath: string | null;
  ops: HeaderOps;
  readBlob?: (workspaceId: string, fileId: string, key: Uint8Array, version: { blobHash?: string | null; plainHash?: string | null }) => Promise<Uint8Array | null>;
  openLink?: LinkOpener;
  historyApi?: HistoryApi;
}

interface EntryState {
  exists: boolean;
  kind: string | null;
  sizeBytes: number;
  blobHash: string | null;
  plainHash: string | null;
}

const field = (entry: unknown, name: string) => (entry instanceof Y.Map ? entry.get(name) : undefined);

/** The path's meta entry, followed as it changes. */
function useMetaEntry(doc: Y.Doc, path: string): EntryState {
  const subscribe = useCallback(
    (changed: () => void) => {
      const map = fileMetaMap(doc);
      map.observeDeep(changed);
      return () => map.unobserveDeep(changed);
    },
    [doc],
  );
  const snapshot = useCallback(() => {
    const entry = fileMetaMap(doc).get(path);
    if (entry === undefined) return '';
    const size = field(entry, 'sizeBytes');
    const blob = field(entry, 'kind') === 'blob' || !!field(entry, 'blobHash');
    return JSON.stringify([blob ? 'blob' : null, typeof size === 'number' ? size : 0, field(entry, 'blobHash') ?? null, field(entry, 'plainHash') ?? null]);
  }, [doc, path]);
  const key = useSyncExternalStore(subscribe, snapshot);
  return useMemo(() => {
    if (key === '') return { exists: false, kind: null, sizeBytes: 0, blobHash: null, plainHash: null };
    const [kind, sizeBytes, blobHash, plainHash] = JSON.parse(key);
    return { exists: true, kind, sizeBytes, blobHash, plainHash };
  }, [key]);
}

interface OpenText {
  text: Y.Text;
  awareness: awarenessProtocol.Awareness;
}

/** Holds the file's shared text while the screen shows it; opens it again when the hub's run replaced it. */
function useOpenText(hub: FileHub, path: string, wanted: boolean): OpenText | null {
  const [open, setOpen] = useState<OpenText | null>(null);
  const [round, setRound] = useState(0);
  const { subscribeFile, unsubscribeFile, subscribeFileAwareness, activeFileMarker, awareness: workspacePresence } = hub;
  useEffect(() => {
    setOpen(null);
    if (!wanted) return;
    const text = subscribeFile(path);
    const doc = text.doc;
    const presence = subscribeFileAwareness(path);
    const user = (workspacePresence.getLocalState() as { user?: unknown } | null)?.user;
    presence.setLocalStateField('user', user ?? null);
    presence.setLocalStateField('activeFile', activeFileMarker(path));
    setOpen({ text, awareness: presence });
    const replaced = () => setRound((r) => r + 1);
    doc?.on('destroy', replaced);
    return () => {
      doc?.off('destroy', replaced);
      // A destroyed document belonged to an earlier run: nothing of it is held any more.
      if (doc && !doc.isDestroyed) unsubscribeFile(path);
    };
  }, [subscribeFile, unsubscribeFile, subscribeFileAwareness, activeFileMarker, workspacePresence, path, wanted, round]);
  return open;
}

const encoder = new TextEncoder();

export function FileScreen(props: FileScreenProps) {
  // Everything the header and the views hold resets with the path.
  return <FileScreenFor key={props.path} {...props} />;
}

function FileScreenFor({ workspaceId, path, hub, fileOps, enc, localPath, ops, readBlob = readBlobCached, openLink, historyApi }: FileScreenProps) {
  const platform = usePlatform();
  const entry = useMetaEntry(hub.doc, path);
  const loaded = hub.workspaceLoaded;
  const textual = entry.exists && opensText(path, entry.kind);
  const open = useOpenText(hub, path, loaded && textual);
  const [mode, setMode] = useState<FileMode>('edit');
  const [status, setStatus] = useState<SaveStatus>('saved');
  const [textSize, setTextSize] = useState<number | null>(null);
  const isBlob = isBlobEntry(path, entry.kind);

  const read = useCallback<BlobReader>(
    async (p) => {
      if (!isBlob) return fileOps ? encoder.encode(await fileOps.readFile(p)) : null;
      const fileId = enc?.fileId(p);
      if (!enc || !fileId) return null;
      return readBlob(workspaceId, fileId, enc.orgKey, { blobHash: entry.blobHash, plainHash: entry.plainHash });
    },
    [isBlob, fileOps, enc, readBlob, workspaceId, entry.blobHash, entry.plainHash],
  );
  const action = useMemo<FileAction>(
    () => ({
      revealPath: platform === 'desktop' && localPath ? `${localPath.replace(/\/+$/, '')}/${path}` : null,
      download: async () => {
        if (!fileOps) throw new Error('not ready');
        await downloadWorkspaceFile(fileOps, path, { isBlob, fileId: enc?.fileId(path) ?? null });
      },
    }),
    [platform, localPath, path, fileOps, isBlob, enc],
  );
  const restore = useCallback(
    (restored: string) => {
      const text = open?.text;
      if (!text) return;
      const apply = () => applyDiff(text, text.toString(), restored);
      if (text.doc) text.doc.transact(apply);
      else apply();
      setMode('edit');
    },
    [open],
  );
  const peers = useMemo(() => peerFilesOf(hub as never).get(path) ?? [], [hub, path]);

  if (!loaded) return <p className="qv-viewer-centre">Syncing…</p>;
  if (!entry.exists) {
    return (
      <div className="qv-viewer-centre" data-screen="FileNotFound">
        <strong>{lastSegment(path)}</strong>
        <p>not found</p>
      </div>
    );
  }

  const readOnly = isReadOnlyAppPath(path);
  const view = chooseView({ path, kind: entry.kind, textOpen: !!open, historyChosen: mode === 'history', keyKnown: !!enc });
  const isText = textual;
  const modes: FileMode[] | null = isText ? ['edit', ...(path.toLowerCase().endsWith('.md') ? (['preview'] as const) : []), ...(enc ? (['history'] as const) : [])] : null;
  const showStatus = isText && !isAppCodePath(path) && !readOnly && mode === 'edit';

  let body;
  if (view === 'read-only-text') body = <ReadOnlyTextViewer path={path} read={read} action={action} sizeBytes={entry.sizeBytes} />;
  else if (view === 'blob') body = <BlobViewer path={path} read={read} action={action} sizeBytes={entry.sizeBytes} />;
  else if (view === 'media') body = <MediaViewer path={path} read={read} action={action} />;
  else if (view === 'syncing' || !open) body = <p className="qv-viewer-centre">Syncing…</p>;
  else {
    body = (
      <>
        {view === 'history' && enc && <FileHistoryView workspaceId={workspaceId} path={path} enc={enc} onRestore={restore} api={historyApi} />}
        <div className="qv-editor-slot" hidden={view === 'history'}>
          <TextFileEditor
            path={path}
            ytext={open.text}
            awareness={open.awareness}
            activeFileMarker={hub.activeFileMarker(path)}
            writeFile={(p, text) => (fileOps ? fileOps.writeFile(p, text) : Promise.reject(new Error('not ready')))}
            onSaveStatusChange={setStatus}
            onSizeChange={setTextSize}
            preview={mode === 'preview'}
            readOnly={readOnly}
            whenLoaded={hub.whenFileCaughtUp && (() => hub.whenFileCaughtUp!(path, TYPE_AHEAD_MS))}
            openLink={openLink}
          />
        </div>
      </>
    );
  }

  return (
    <div className="qv-file-screen" data-screen="FileScreen" data-path={path}>
      <FileHeader
        path={path}
        ops={ops}
        status={showStatus ? status : null}
        sizeBytes={isText ? textSize : entry.sizeBytes}
        peers={peers}
        modes={modes}
        mode={mode}
        onMode={setMode}
        canDelete={!isAppCodePath(path)}
      />
      <div className="qv-file-body">{body}</div>
    </div>
  );
}
