// The foreground host of one workspace: its record, key, signers and sync
// client, its file facade, its disk mirror, and its entry in liveWorkspaces.
// It renders nothing; screens find it through the registry.
import { useEffect, useLayoutEffect, useMemo, useRef } from 'react';
import { fileMetaMap, readFileId } from '../../shared/files/workspace-meta.ts';
import { useAuth } from '../signin/AuthProvider.tsx';
import type { WorkspaceHub } from '../sync/useSync.ts';
import { agentPins, unpinWorkspaceForAgent } from './agentPins.ts';
import { registerAttachedWorkspace } from './attachedWorkspaces.ts';
import { useDiskMirror } from './diskMirror.ts';
import { useHostEnvironment } from './hostEnvironment.tsx';
import { publishLiveWorkspace, withdrawLiveWorkspace, type LiveWorkspace } from './liveWorkspaces.ts';
import { makeWorkspaceFiles } from './makeWorkspaceFiles.ts';
import { useWorkspaceContents } from './useWorkspaceContents.ts';
import { useWorkspaceRecord } from './useWorkspaceRecord.ts';
import { useWorkspaceSync } from './useWorkspaceSync.ts';

type HubFunctions = Pick<
  WorkspaceHub,
  | 'clearSubmitRejected' | 'clearRollbackDetected' | 'activeFileMarker' | 'resolveActiveFile' | 'getFileText' | 'getFilePaths'
  | 'fileUsageIndex' | 'subscribeFile' | 'subscribeFileAwareness' | 'unsubscribeFile' | 'onFileExternal' | 'whenFileCaughtUp'
  | 'whenFileListCaughtUp'
>;

/** Wrappers that keep their identity for the host's life and call the hub current at each call. */
function stableHubFunctions(current: () => WorkspaceHub): HubFunctions {
  return {
    clearSubmitRejected: () => current().clearSubmitRejected(),
    clearRollbackDetected: () => current().clearRollbackDetected(),
    activeFileMarker: (path) => current().activeFileMarker(path),
    resolveActiveFile: (marker) => current().resolveActiveFile(marker),
    getFileText: (path) => current().getFileText(path),
    getFilePaths: () => current().getFilePaths(),
    fileUsageIndex: () => current().fileUsageIndex(),
    subscribeFile: (path) => current().subscribeFile(path),
    subscribeFileAwareness: (path) => current().subscribeFileAwareness(path),
    unsubscribeFile: (path) => current().unsubscribeFile(path),
    onFileExternal: (listener) => current().onFileExternal(listener),
    whenFileCaughtUp: (path, waitMs) => current().whenFileCaughtUp(path, waitMs),
    whenFileListCaughtUp: (waitMs) => current().whenFileListCaughtUp(waitMs),
  };
}

export function WorkspaceHost({ wsId }: { wsId: string }) {
  const env = useHostEnvironment();
  const { user } = useAuth();
  // The session as it was when the host mounted; a new session reloads the page.
  const session = useMemo(() => env.session(), [env]);
  const userId = typeof user?.id === 'string' ? user.id : session.userId;
  const syncUser = useMemo(
    () => (userId ? { id: userId, name: user?.name, email: user?.email } : null),
    [userId, user?.name, user?.email],
  );
  const record = useWorkspaceRecord(wsId, env.getWorkspace, env.clock);
  const sync = useWorkspaceSync(env, wsId, userId, session, { user: syncUser });
  const { hub, facade, wsKey, encReady, encGate } = sync;
  const hubRef = useRef(hub);
  hubRef.current = hub;
  const functions = useMemo(() => stableHubFunctions(() => hubRef.current), []);

  const fileOps = useMemo(() => (wsKey ? makeWorkspaceFiles(facade, wsId, wsKey, env.files) : null), [facade, wsId, wsKey, env.files]);
  const name = record.workspace.name || 'Workspace';

  // Take over from an agent pin: the foreground registers the same workspace itself.
  useEffect(() => {
    if (!fileOps || !encReady) return;
    const unregister = registerAttachedWorkspace({ workspaceId: wsId, name, files: fileOps, listPaths: () => [...fileMetaMap(facade.doc).keys()] });
    const handOver = () => {
      if (agentPins.ids().includes(wsId)) unpinWorkspaceForAgent(wsId);
    };
    handOver();
    const unsubscribe = agentPins.subscribe(handOver);
    return () => {
      unsubscribe();
      unregister();
    };
  }, [fileOps, encReady, wsId, name, facade]);

  const localPath = env.desktop ? env.folderFor(wsId, name) : null;
  const mirrorOptions = useMemo(() => ({ ...env.mirror, online: () => hubRef.current.connected }), [env.mirror]);
  useDiskMirror(facade, encReady ? localPath : null, wsKey ? { workspaceId: wsId, key: wsKey } : null, mirrorOptions);

  const { files, fileTree, apps } = useWorkspaceContents(facade, record.refresh, env.clock);

  const workspace = useMemo(() => ({ ...record.workspace, name, localPath }), [record.workspace, name, localPath]);
  const encValue = useMemo(
    () => (wsKey ? { orgKey: wsKey, fileId: (path: string) => readFileId(facade.doc, path) } : null),
    [wsKey, facade],
  );
  const desktopAuth = useMemo(
    () => (session.serverUrl && session.token ? { serverUrl: session.serverUrl, token: session.token } : null),
    [session],
  );
  const syncState = useMemo(
    () => ({
      doc: hub.doc, awareness: hub.awareness, connected: hub.connected, workspaceLoaded: hub.workspaceLoaded,
      syncDisabled: hub.syncDisabled, decryptFailed: hub.decryptFailed, submitRejected: hub.submitRejected,
      submitRejectedFile: hub.submitRejectedFile, submitRejectedReason: hub.submitRejectedReason,
      rollbackDetected: hub.rollbackDetected, peers: hub.peers, ...functions,
    }),
    [hub, functions],
  );
  const entry = useMemo<LiveWorkspace>(
    () => ({
      wsId, workspace, notFound: record.notFound, files, fileTree, apps, sync: syncState, fileOps, encReady, encGate, encValue,
      desktopAuth, refreshWorkspace: record.refresh,
    }),
    [wsId, workspace, record.notFound, files, fileTree, apps, syncState, fileOps, encReady, encGate, encValue, desktopAuth, record.refresh],
  );

  useLayoutEffect(() => {
    publishLiveWorkspace(entry);
  }, [entry]);
  useLayoutEffect(() => () => withdrawLiveWorkspace(wsId), [wsId]);
  return null;
}
