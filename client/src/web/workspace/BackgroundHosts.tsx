// The hosts of workspaces not open in the window: the background sweep's
// passes and one host per agent pin. Desktop only; both need a signed-in user.
import { useEffect, useReducer, useRef, useState } from 'react';
import { useLocation } from 'react-router';
import { useAuth } from '../signin/AuthProvider.tsx';
import { agentPins, PIN_CHECK_MS } from './agentPins.ts';
import { BackgroundSweep } from './backgroundSweep.ts';
import { BackgroundWorkspace } from './BackgroundWorkspace.tsx';
import { useHostEnvironment } from './hostEnvironment.tsx';
import { mountedWorkspaceIds, subscribeLiveMembership } from './liveWorkspaces.ts';
import { workspaceOfRoute } from './recentHosts.ts';

function useRerender(): () => void {
  return useReducer((n: number) => n + 1, 0)[1];
}

export function BackgroundSweepHost() {
  const env = useHostEnvironment();
  const { user } = useAuth();
  const userId = typeof user?.id === 'string' ? user.id : null;
  const { pathname } = useLocation();
  const rerender = useRerender();

  // The last workspace seen on a route stands for the current one on routes without one.
  const current = useRef<string | null>(null);
  const enteredAt = useRef<number | null>(null);
  const routed = workspaceOfRoute(pathname);
  useEffect(() => {
    if (routed === null) return;
    current.current = routed;
    enteredAt.current = env.clock.now();
  }, [routed, env.clock]);

  const [sweep, setSweep] = useState<BackgroundSweep | null>(null);
  useEffect(() => {
    if (!env.desktop || !userId) return;
    const made = new BackgroundSweep({
      clock: env.clock,
      isReady: async () => {
        const session = env.session();
        return !!session.serverUrl && !!session.token && env.hasSyncFolder() && (await env.hasIdentity(userId));
      },
      listWorkspaces: env.listWorkspaces,
      currentWorkspace: () => current.current,
      enteredAt: () => enteredAt.current,
      pinnedIds: () => agentPins.ids(),
      mountedIds: mountedWorkspaceIds,
      onChange: rerender,
    });
    setSweep(made);
    made.start();
    const onOnline = () => void made.sweep();
    window.addEventListener('online', onOnline);
    // A workspace mounted or pinned since leaves the list.
    const unsubscribeLive = subscribeLiveMembership(rerender);
    const unsubscribePins = agentPins.subscribe(rerender);
    return () => {
      made.stop();
      window.removeEventListener('online', onOnline);
      unsubscribeLive();
      unsubscribePins();
      setSweep(null);
    };
  }, [env, userId, rerender]);

  if (!sweep) return null;
  return (
    <>
      {sweep.passes().map((workspace) => (
        <BackgroundWorkspace key={workspace.id} workspace={workspace} onDrained={() => sweep.drained(workspace.id)} />
      ))}
    </>
  );
}

export function AgentPinHosts() {
  const env = useHostEnvironment();
  const { user } = useAuth();
  const signedIn = typeof user?.id === 'string';
  const rerender = useRerender();
  useEffect(() => agentPins.subscribe(rerender), [rerender]);
  useEffect(() => {
    if (!env.desktop) return;
    let timer: unknown;
    const check = () => {
      agentPins.releaseIdle();
      timer = env.clock.setTimeout(check, PIN_CHECK_MS);
    };
    timer = env.clock.setTimeout(check, PIN_CHECK_MS);
    return () => env.clock.clearTimeout(timer);
  }, [env]);
  const hosting = env.desktop && signedIn;
  useEffect(() => (hosting ? agentPins.attachHosts() : undefined), [hosting]);
  if (!hosting) return null;
  // One list, so a host moving between pinned and releasing stays the same host.
  const hosts = [
    ...agentPins.list().map((workspace) => ({ workspace, mode: 'pin' as const })),
    ...agentPins.releasingList().map((workspace) => ({ workspace, mode: 'release' as const })),
  ];
  return (
    <>
      {hosts.map(({ workspace, mode }) => (
        <BackgroundWorkspace
          key={workspace.id}
          workspace={workspace}
          mode={mode}
          onDrained={mode === 'release' ? () => agentPins.released(workspace.id) : undefined}
        />
      ))}
    </>
  );
}
