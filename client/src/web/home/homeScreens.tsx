// The home, usage and docs screens as the workspace route mounts them: each
// takes what the route gives and gathers the rest itself.
import { useMemo } from 'react';
import { useNavigate } from 'react-router';
import { useSurface } from '../surface/surfaceContext.ts';
import { useLiveWorkspace } from '../workspace/liveWorkspaces.ts';
import { fileRoute } from '../files/fileRoute.ts';
import { DocsViewer } from './DocsViewer.tsx';
import { userFilesOf } from './homeLists.ts';
import { UsagePage, type UsageHub } from './UsagePage.tsx';
import { WorkspaceHome } from './WorkspaceHome.tsx';

export function HomeScreen({ wsId, onNewFile }: { wsId: string; onNewFile: () => void }) {
  const live = useLiveWorkspace(wsId);
  const navigate = useNavigate();
  const { openSearch } = useSurface();
  const routePrefix = `/w/${encodeURIComponent(wsId)}`;
  const userFiles = useMemo(() => userFilesOf(live?.files ?? []), [live?.files]);
  if (!live?.workspace) return null;
  return (
    <WorkspaceHome
      wsId={wsId}
      workspaceName={live.workspace.name}
      userFiles={userFiles}
      apps={live.apps}
      routePrefix={routePrefix}
      onOpenFile={(path) => navigate(fileRoute(routePrefix, path))}
      onNewFile={onNewFile}
      onOpenJump={openSearch}
      canAddApps={live.encReady}
    />
  );
}

export function UsageScreen({ wsId }: { wsId: string }) {
  const live = useLiveWorkspace(wsId);
  const workspace = useMemo(() => ({ id: wsId, name: live?.workspace?.name ?? '' }), [wsId, live?.workspace?.name]);
  return <UsagePage workspace={workspace} hub={(live?.sync ?? null) as UsageHub | null} />;
}

export function WorkspaceDocs() {
  return <DocsViewer />;
}
