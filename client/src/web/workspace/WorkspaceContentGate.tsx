// What the workspace route shows before the workspace itself: nothing until
// its host is mounted, "Workspace not found." when the service has none, and
// the encrypted-workspace screen until its key and signers are ready.
import type { ReactNode } from 'react';
import { Link, useParams } from 'react-router';
import { EncryptedWorkspaceScreen } from '../encryption/EncryptedWorkspaceScreen.tsx';
import type { WorkspaceKeyState } from '../sync/useWorkspaceKey.ts';
import { useLiveWorkspace, type LiveWorkspace } from './liveWorkspaces.ts';
import { workspaceOfRoute } from './recentHosts.ts';

function keyStateOf(live: LiveWorkspace): WorkspaceKeyState {
  const gate = live.encGate;
  // A ready key whose signers are still loading reads as still unlocking.
  const status = gate.status === 'ready' ? 'loading' : (gate.status as WorkspaceKeyState['status']);
  return { status, wsKey: null, fingerprint: '', message: gate.message ?? null };
}

export function WorkspaceContentGate({ children }: { children: ReactNode }) {
  const { id } = useParams();
  const wsId = id ? workspaceOfRoute(`/w/${encodeURIComponent(id)}`) : null;
  const live = useLiveWorkspace(wsId);
  if (!wsId) return <>{children}</>;
  if (!live) return null;
  if (live.notFound) {
    return (
      <main data-screen="WorkspaceNotFound" style={{ padding: 24, color: 'var(--qv-fg)' }}>
        <p>Workspace not found.</p>
        <Link to="/" style={{ color: 'var(--qv-accent)' }}>
          Back to workspaces
        </Link>
      </main>
    );
  }
  if (!live.encReady) return <EncryptedWorkspaceScreen state={keyStateOf(live)} workspaceName={live.workspace?.name ?? 'Workspace'} />;
  return <>{children}</>;
}
