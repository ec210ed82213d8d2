// The app view of the workspace's content pane: the frame host fed from the
// workspace's live host, the theme and the signed-in user.
import { useMemo, useRef } from 'react';
import type * as Y from 'yjs';
import type * as awarenessProtocol from 'y-protocols/awareness';
import type { FrameUser } from '../../shared/frame-protocol/messages.ts';
import { useThemeForApps } from '../shell/themes/useTheme.ts';
import { useAuth } from '../signin/AuthProvider.tsx';
import { useLiveWorkspace, type LiveWorkspace } from '../workspace/liveWorkspaces.ts';
import { AppFrameHost, type FrameFiles, type FrameHub } from './AppFrameHost.tsx';

type LiveSync = LiveWorkspace['sync'] & Partial<Omit<FrameHub, 'doc'>> & { doc?: Y.Doc };

/**
 * A hub and file facade that keep their identity while the live entry is
 * republished (every sync state change does that), so the app is not
 * restarted; each call reaches the entry current at the call.
 */
function useStableWorkspace(live: LiveWorkspace | undefined): { hub: FrameHub | null; files: FrameFiles | null } {
  const latest = useRef(live);
  latest.current = live;
  const sync = () => latest.current!.sync as LiveSync;
  const files = () => latest.current!.fileOps!;
  const ready = !!live?.encReady && !!live.fileOps && !!(live.sync as LiveSync).doc;
  const hub = useMemo<FrameHub | null>(
    () => (ready ? {
      get doc() {
        return sync().doc!;
      },
      subscribeFile: (path) => sync().subscribeFile!(path),
      subscribeFileAwareness: (path): awarenessProtocol.Awareness => sync().subscribeFileAwareness!(path),
      onFileExternal: (listener) => sync().onFileExternal!(listener),
      whenFileCaughtUp: (path, waitMs) => sync().whenFileCaughtUp?.(path, waitMs) ?? Promise.resolve(),
      whenFileListCaughtUp: () => sync().whenFileListCaughtUp?.() ?? Promise.resolve(),
    } : null),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [ready, live?.wsId],
  );
  const facade = useMemo<FrameFiles | null>(
    () => (ready ? {
      deleteFile: (path) => files().deleteFile(path),
      readBlob: (path) => files().readBlob(path),
      writeBlob: (path, data) => files().writeBlob(path, data),
    } : null),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [ready, live?.wsId],
  );
  return { hub, files: facade };
}

export function WorkspaceAppFrame({ wsId, appName, version }: { wsId: string; appName: string; version?: string | null }) {
  const live = useLiveWorkspace(wsId);
  const theme = useThemeForApps();
  const { user } = useAuth();
  const { hub, files } = useStableWorkspace(live);
  const app = live?.apps.find((a) => a.name === appName);
  const frameUser = useMemo<FrameUser | null>(() => {
    if (typeof user?.id !== 'string') return null;
    const name = typeof user.name === 'string' ? user.name : '';
    const image = typeof (user as { image?: unknown }).image === 'string' ? (user as { image: string }).image : null;
    return { id: user.id, name, image };
  }, [user]);
  // Until the workspace's host is up there is nothing to tell yet, not even a missing folder.
  if (!live) return null;
  return (
    <AppFrameHost
      wsId={wsId}
      appName={appName}
      version={version}
      localPath={live?.workspace?.localPath ?? null}
      sync={hub}
      files={files}
      theme={theme}
      user={frameUser}
      appDisplayName={app?.displayName}
      appIcon={app?.icon}
      appColor={app?.color}
      appSeed={app?.galleryId}
    />
  );
}
