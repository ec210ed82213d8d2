// Keeps a host mounted for the routed workspace and the most recent others,
// so leaving a workspace leaves it connected and mirrored for a while.
import { useRef } from 'react';
import { useLocation } from 'react-router';
import { nextMountedIds, routedWorkspaceId } from './recentHosts.ts';
import { WorkspaceHost } from './WorkspaceHost.tsx';

export function RecentWorkspaceHosts({ routedId }: { routedId: string | null }) {
  const mounted = useRef<string[]>([]);
  // Routes without a workspace leave the list as it is.
  if (routedId !== null && mounted.current[0] !== routedId) mounted.current = nextMountedIds([routedId], mounted.current);
  return (
    <>
      {mounted.current.map((id) => (
        <WorkspaceHost key={id} wsId={id} />
      ))}
    </>
  );
}

/** The hosts of the workspaces routed to: `/w/:id` or a workspace's settings. */
export function RoutedWorkspaceHosts() {
  const { pathname } = useLocation();
  return <RecentWorkspaceHosts routedId={routedWorkspaceId(pathname)} />;
}
