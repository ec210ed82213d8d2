// The open file in the workspace screen: the file screen fed from the
// workspace's live host. The file operations come from the screen, which
// shares them with the tree.
import { useLiveWorkspace } from '../workspace/liveWorkspaces.ts';
import { FileScreen, type FileHub } from './FileScreen.tsx';
import type { HeaderOps } from './FileHeader.tsx';
import './editor.css';

export interface WorkspaceFileScreenProps {
  wsId: string;
  path: string;
  ops: HeaderOps;
}

export function WorkspaceFileScreen({ wsId, path, ops }: WorkspaceFileScreenProps) {
  const live = useLiveWorkspace(wsId);
  // Until the workspace's host publishes its hub there is nothing to decide about the path.
  const hub = (live?.sync as Partial<FileHub> | undefined)?.doc ? (live!.sync as unknown as FileHub) : null;
  if (!live || !hub) {
    return (
      <p className="qv-viewer-centre" data-screen="FileSyncing" data-path={path}>
        Syncing…
      </p>
    );
  }
  return (
    <FileScreen
      workspaceId={wsId}
      path={path}
      hub={hub}
      fileOps={live.encReady ? live.fileOps : null}
      enc={live.encValue}
      localPath={live.workspace?.localPath ?? null}
      ops={ops}
    />
  );
}
