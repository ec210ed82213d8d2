// The People page as the workspace route shows it: the page and its agent
// seats wired to the service, this device's identity and the workspace key the
// open workspace holds.
import { useCallback, useMemo } from 'react';
import { getApiBase } from '../../shared/api/request.ts';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { loadDeviceIdentity } from '../../shared/crypto/device-identity.ts';
import { cachedWorkspaceKey, grantInvitee } from '../../shared/crypto/workspace-keys.ts';
import { useAppVisibility } from '../apps/useAppVisibility.ts';
import { useAuth } from '../signin/AuthProvider.tsx';
import { useLiveWorkspace } from '../workspace/liveWorkspaces.ts';
import { AgentSeatsPanel, type SeatKeys } from './AgentSeatsPanel.tsx';
import { PeoplePage, type AppSight } from './PeoplePage.tsx';
import { isAdminRole } from './peopleRules.ts';
import { useConfirm } from './useConfirm.tsx';

/** The service the credential names: the configured one, else this page's own origin. */
function serviceUrl(): string {
  return getApiBase() || location.origin;
}

export function PeopleScreen({ wsId }: { wsId: string }) {
  const live = useLiveWorkspace(wsId);
  const { user } = useAuth();
  const userId = typeof user?.id === 'string' ? user.id : null;
  const name = live?.workspace?.name ?? 'Workspace';
  const role = typeof live?.workspace?.role === 'string' ? live.workspace.role : null;
  const workspace = useMemo(() => ({ id: wsId, name, role }), [wsId, name, role]);
  const key = live?.encReady ? (live.encValue?.orgKey ?? null) : null;

  const apps = useMemo(() => live?.apps ?? [], [live?.apps]);
  const visibility = useAppVisibility(wsId, key, apps.map((app) => app.name), !!key);
  const sights = useMemo<AppSight[]>(
    () =>
      apps.map((app) => ({
        name: app.name,
        label: app.displayName || app.name,
        locked: visibility.byApp.get(app.name)?.locked ?? false,
        canSee: (id: string) => visibility.canSee(app.name, id),
      })),
    [apps, visibility],
  );

  const keys = useMemo<SeatKeys>(
    () => ({
      identity: () => (userId ? loadDeviceIdentity(userId) : Promise.resolve(null)),
      workspaceKey: async () => key ?? (await cachedWorkspaceKey(wsId)),
    }),
    [userId, key, wsId],
  );
  const grantTo = useCallback(
    (email: string) => (userId ? grantInvitee(wsId, userId, email) : Promise.resolve(false)),
    [wsId, userId],
  );
  const { confirm, dialog } = useConfirm();

  return (
    <div data-screen="People">
      <PeoplePage
        workspace={workspace} userId={userId} hasKey={!!key} apps={sights} api={serviceApi}
        grantInvitee={grantTo} confirm={confirm}
        seats={
          <AgentSeatsPanel
            workspace={workspace} userId={userId} isAdmin={isAdminRole(role)} api={serviceApi} keys={keys}
            serviceUrl={serviceUrl()} confirm={confirm}
          />
        }
      />
      {dialog}
    </div>
  );
}
