// The apps screens inside the workspace view: picks the screen the route
// names and hands it the live workspace, the user's arrangement of its apps
// and who can see each of them.
import { useMemo } from 'react';
import type { RecordHub } from '../../shared/apps/installed-apps.ts';
import { getApiBase } from '../../shared/api/request.ts';
import { WorkspaceAppFrame } from '../frames/WorkspaceAppFrame.tsx';
import { openExternalUrl } from '../shell/platformServices.ts';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { useAuth } from '../signin/AuthProvider.tsx';
import { useLiveWorkspace } from '../workspace/liveWorkspaces.ts';
import { AppPage } from './AppPage.tsx';
import { AppsList } from './AppsList.tsx';
import { isWorkspaceAdmin, type AppsScreenProps } from './appsEnv.ts';
import { BuildScreen } from './BuildScreen.tsx';
import { GalleryPage } from './gallery/GalleryPage.tsx';
import { serviceGalleryScreensApi } from './gallery/galleryTexts.ts';
import { useAppArrangement } from './useAppArrangement.ts';
import { useAppsAccess } from './useAppsAccess.tsx';

export type AppsView = { view: 'library' | 'gallery' | 'app' | 'build'; name?: string };

export function AppsRoute({ wsId, view }: { wsId: string; view: AppsView }) {
  const live = useLiveWorkspace(wsId);
  const platform = usePlatform();
  const { user } = useAuth();
  const desktop = platform === 'desktop';
  const record = live?.workspace;
  const hub = live?.sync as unknown as RecordHub | undefined;
  const files = live?.encReady ? live.fileOps : null;
  const env = useMemo<AppsScreenProps | null>(() => {
    if (!record || !hub || !files) return null;
    return {
      workspace: { id: wsId, name: record.name, role: (record.role as string | undefined) ?? null, slug: (record.slug as string | null | undefined) ?? null },
      hub, files, api: serviceGalleryScreensApi, desktop,
      openExternal: (url) => void openExternalUrl(url, platform), serviceUrl: getApiBase(),
    };
  }, [wsId, record, hub, files, desktop, platform]);
  const signedIn = !!user;
  const arrangement = useAppArrangement(wsId, user?.preferences as Record<string, unknown> | undefined, signedIn);
  const appNames = useMemo(() => (live?.apps ?? []).map((a) => a.name), [live?.apps]);
  const access = useAppsAccess({
    wsId, workspaceName: record?.name ?? '', hub: hub ?? null, workspaceKey: live?.encValue?.orgKey ?? null,
    userId: typeof user?.id === 'string' ? user.id : null, admin: !!env && isWorkspaceAdmin(env.workspace), appNames, signedIn,
  });

  if (!env) return <div className="qv-apps-page"><p className="qv-apps-muted">Loading…</p></div>;
  const name = view.name ?? '';
  if (view.view === 'gallery') return <GalleryPage {...env} />;
  if (view.view === 'app') {
    return (
      <AppPage key={name} {...env} appName={name} accessEditor={access.accessEditor}
        hidden={arrangement.hidden.includes(name)} onHiddenChange={(hidden) => arrangement.saveHidden(name, hidden)} />
    );
  }
  if (view.view === 'build') {
    return <BuildScreen key={name} {...env} appName={name} renderPreview={(reload) => <WorkspaceAppFrame key={reload} wsId={wsId} appName={name} version="draft" />} />;
  }
  return <AppsList {...env} canSee={access.canSee} accessBadge={access.accessBadge} arrangement={arrangement} />;
}
