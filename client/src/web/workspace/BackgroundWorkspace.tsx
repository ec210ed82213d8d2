// A host for a workspace that is not open in the window: it syncs into its
// own local copies and mirrors to disk, either for one draining pass of the
// background sweep or for as long as an agent pin keeps it, and then until
// what was written through the pin is stored by the relay.
import { useEffect, useMemo, useRef, useState } from 'react';
import { fileMetaMap } from '../../shared/files/workspace-meta.ts';
import { useAuth } from '../signin/AuthProvider.tsx';
import { registerAttachedWorkspace } from './attachedWorkspaces.ts';
import { DrainTimer, type SweepWorkspace } from './backgroundSweep.ts';
import { useDiskMirror, type MirrorProgress } from './diskMirror.ts';
import { useHostEnvironment } from './hostEnvironment.tsx';
import { makeWorkspaceFiles } from './makeWorkspaceFiles.ts';
import { useWorkspaceSync } from './useWorkspaceSync.ts';

export const BACKGROUND_DB_PREFIX = 'qv-bg';

export interface BackgroundWorkspaceProps {
  workspace: SweepWorkspace;
  onDrained?: () => void;
  /** "release": a pin let go, held until the relay stored its edits or the drain limits ran out. */
  mode?: 'drain' | 'pin' | 'release';
}

export function BackgroundWorkspace({ workspace, onDrained, mode = 'drain' }: BackgroundWorkspaceProps) {
  const env = useHostEnvironment();
  const { user } = useAuth();
  // Taken once: a pass works with what was set when it started.
  const [session] = useState(() => env.session());
  const [syncFolderSet] = useState(() => env.hasSyncFolder());
  const userId = typeof user?.id === 'string' ? user.id : session.userId;
  const name = workspace.name || 'Workspace';
  // No user of its own: a background hub publishes no presence.
  const { hub, facade, wsKey, encReady } = useWorkspaceSync(env, workspace.id, userId, session, { dbPrefix: BACKGROUND_DB_PREFIX });
  const hubRef = useRef(hub);
  hubRef.current = hub;

  const folder = encReady && syncFolderSet ? env.folderFor(workspace.id, name) : null;
  const timer = useRef<DrainTimer | null>(null);
  const mirrorOptions = useMemo(() => ({
    ...env.mirror,
    online: () => hubRef.current.connected,
    // A pass is not over while the mirror still has files to bring to disk.
    onProgress: (progress: MirrorProgress) => timer.current?.mirrorProgress(progress),
  }), [env.mirror]);
  useDiskMirror(facade, folder, wsKey ? { workspaceId: workspace.id, key: wsKey } : null, mirrorOptions);

  const pinned = mode === 'pin';
  const fileOps = useMemo(
    () => (pinned && encReady && wsKey ? makeWorkspaceFiles(facade, workspace.id, wsKey, env.files) : null),
    [pinned, encReady, wsKey, facade, workspace.id, env.files],
  );
  useEffect(() => {
    if (!fileOps) return;
    return registerAttachedWorkspace({ workspaceId: workspace.id, name, files: fileOps, listPaths: () => [...fileMetaMap(facade.doc).keys()] });
  }, [fileOps, workspace.id, name, facade]);

  const drained = useRef(onDrained);
  drained.current = onDrained;
  const releasing = mode === 'release';
  useEffect(() => {
    if (pinned) return;
    const drain = new DrainTimer(env.clock, () => drained.current?.());
    drain.connected(hubRef.current.connected);
    timer.current = drain;
    // A released pin goes as soon as nothing written through it waits for the relay.
    if (releasing) {
      void hubRef.current.whenDrained().then(() => {
        if (timer.current === drain) drain.finish();
      });
    }
    return () => {
      drain.stop();
      timer.current = null;
    };
  }, [pinned, releasing, env.clock]);
  useEffect(() => {
    timer.current?.connected(hub.connected);
  }, [hub.connected]);
  useEffect(() => {
    if (hub.syncDisabled) timer.current?.disabled();
  }, [hub.syncDisabled]);
  return null;
}
