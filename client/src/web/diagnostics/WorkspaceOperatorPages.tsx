// The operator pages as the workspace route mounts them: each takes only the
// workspace id and gathers the workspace, its hub, the desktop session and
// the signed-in user itself. Everyone but a service operator sees the plain
// refusal, and nothing of the page starts for them.
import { useMemo, useRef, type ReactNode } from 'react';
import type * as Y from 'yjs';
import { useAuth } from '../signin/AuthProvider.tsx';
import { useLiveWorkspace, type LiveWorkspace } from '../workspace/liveWorkspaces.ts';
import type { DiagnosticsHub } from './diagnostics.ts';
import { EncryptionTestPage } from './EncryptionTestPage.tsx';
import { OperatorOnly } from './operatorAccess.tsx';
import { SyncDiagnosticsPage } from './SyncDiagnosticsPage.tsx';
import { VerificationPage } from './VerificationPage.tsx';

type Operator = { id: string; name?: string };
type Ready = { live: LiveWorkspace & { workspace: NonNullable<LiveWorkspace['workspace']> }; user: Operator };

/** The refusal for non-operators, else the page once the workspace's host is up. */
function OperatorWorkspace({ wsId, page }: { wsId: string; page: (ready: Ready) => ReactNode }) {
  const { user } = useAuth();
  const live = useLiveWorkspace(wsId);
  return (
    <OperatorOnly user={user}>
      {live?.workspace && typeof user?.id === 'string'
        ? page({ live: live as Ready['live'], user: { id: user.id, name: typeof user.name === 'string' ? user.name : undefined } })
        : null}
    </OperatorOnly>
  );
}

export function WorkspaceVerificationPage({ wsId }: { wsId: string }) {
  return (
    <OperatorWorkspace
      wsId={wsId}
      page={({ live, user }) => <VerificationPage workspace={live.workspace} currentUser={user} desktopAuth={live.desktopAuth} />}
    />
  );
}

export function WorkspaceEncryptionTestPage({ wsId }: { wsId: string }) {
  return (
    <OperatorWorkspace
      wsId={wsId}
      page={({ live, user }) => <EncryptionTestPage workspace={live.workspace} currentUser={user} desktopAuth={live.desktopAuth} />}
    />
  );
}

type LiveSync = LiveWorkspace['sync'] & Partial<Omit<DiagnosticsHub, 'connected'>>;

/**
 * A hub that keeps its identity while the live entry is republished (every
 * sync state change does that), so the page keeps its subscription; each
 * read reaches the entry current at the read.
 */
export function stableDiagnosticsHub(current: () => LiveWorkspace): DiagnosticsHub {
  const sync = () => current().sync as LiveSync;
  return {
    get connected() {
      return sync().connected;
    },
    get peers() {
      return sync().peers ?? [];
    },
    get doc(): Y.Doc {
      return sync().doc!;
    },
    get awareness() {
      return sync().awareness!;
    },
    getFilePaths: () => sync().getFilePaths!(),
    subscribeFile: (path) => sync().subscribeFile!(path),
    unsubscribeFile: (path) => sync().unsubscribeFile!(path),
    getFileText: (path) => sync().getFileText!(path),
  };
}

function DiagnosticsForWorkspace({ live }: { live: Ready['live'] }) {
  const latest = useRef(live);
  latest.current = live;
  // One hub per workspace; a new document (a new sync run) is a new hub.
  const doc = (live.sync as LiveSync).doc;
  const hub = useMemo(() => stableDiagnosticsHub(() => latest.current), [live.wsId, doc]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!doc) return null;
  return <SyncDiagnosticsPage workspace={live.workspace} hub={hub} isLocal={live.workspace.canSync === false} />;
}

export function WorkspaceSyncDiagnosticsPage({ wsId }: { wsId: string }) {
  return <OperatorWorkspace wsId={wsId} page={({ live }) => <DiagnosticsForWorkspace live={live} />} />;
}
