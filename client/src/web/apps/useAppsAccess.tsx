// Who sees which app, for the apps screens: the list's filter and badges, and
// the Access tab's editor, all from the workspace's scope locks and people.
import { useCallback, useMemo, type ReactNode } from 'react';
import { saveAppAccess, type AppAccess } from '../../shared/apps/app-access.ts';
import type { InstalledApp } from '../../shared/apps/app-record.ts';
import type { MetaHub } from '../../shared/apps/installed-apps.ts';
import { serviceScopesApi } from '../../shared/apps/scope-cache.ts';
import { useAppVisibility } from './useAppVisibility.ts';
import { useWorkspacePrincipals } from './useWorkspacePrincipals.ts';
import { accessBadge, WhoCanSeeEditor } from './WhoCanSeeEditor.tsx';

export interface AppsAccess {
  canSee(app: string): boolean;
  accessBadge(app: string): ReactNode;
  accessEditor(app: InstalledApp): ReactNode;
}

export interface AppsAccessInput {
  wsId: string;
  workspaceName: string;
  hub: MetaHub | null;
  /** The workspace key; without it nobody's access can be told or changed. */
  workspaceKey: Uint8Array | null;
  userId: string | null;
  admin: boolean;
  appNames: readonly string[];
  signedIn: boolean;
}

export function useAppsAccess({ wsId, workspaceName, hub, workspaceKey, userId, admin, appNames, signedIn }: AppsAccessInput): AppsAccess {
  const visibility = useAppVisibility(wsId, workspaceKey, appNames, signedIn);
  const people = useWorkspacePrincipals(wsId, signedIn);
  const { byApp, scopeIdFor } = visibility;
  const { nameOf, principals } = people;

  const canSee = useCallback((app: string) => !userId || visibility.canSee(app, userId), [visibility, userId]);
  const badge = useCallback((app: string) => {
    const access = byApp.get(app);
    if (!access) return null;
    const { text, title } = accessBadge(access, nameOf);
    return <span className={`qv-apps-badge${access.locked ? ' locked' : ''}`} title={title} data-testid="access-badge">{text}</span>;
  }, [byApp, nameOf]);
  const editor = useCallback((app: InstalledApp) => {
    const scopeId = scopeIdFor(app.name);
    const access: AppAccess = byApp.get(app.name) ?? { scopeId: scopeId ?? '', locked: false, members: [] };
    const label = app.displayName || app.name;
    return (
      <div className="qv-apps-access">
        <WhoCanSeeEditor key={`${app.name}:${access.locked}:${access.members.join(',')}:${principals.length}`} app={label} workspaceName={workspaceName}
          principals={principals} access={access} canEdit={admin} hasKey={!!workspaceKey && !!scopeId && !!hub}
          onSave={(locked, members) => saveAppAccess({ id: wsId, key: workspaceKey, api: serviceScopesApi }, hub!, app.name, access, locked, members)} />
      </div>
    );
  }, [scopeIdFor, byApp, workspaceName, principals, admin, workspaceKey, hub, wsId]);
  return useMemo(() => ({ canSee, accessBadge: badge, accessEditor: editor }), [canSee, badge, editor]);
}
