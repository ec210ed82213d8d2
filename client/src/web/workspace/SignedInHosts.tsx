// Every workspace host of the signed-in part of the window: the recent
// foreground hosts, the background sweep and the agent pins. Mounted inside
// the encryption gate, so a relock unmounts all of them and every workspace
// key they hold leaves memory with the identity.
import { AgentPinHosts, BackgroundSweepHost } from './BackgroundHosts.tsx';
import { RoutedWorkspaceHosts } from './RecentWorkspaceHosts.tsx';

export function SignedInHosts() {
  return (
    <>
      <RoutedWorkspaceHosts />
      <BackgroundSweepHost />
      <AgentPinHosts />
    </>
  );
}
